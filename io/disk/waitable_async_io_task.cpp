// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/waitable_async_io_task.h"

#include "core/exc/platform_exceptions.h"
#include "core/synch/completion_port.h"

namespace io::disk {

std::shared_ptr<CWaitableAsyncIoTask> CWaitableAsyncIoTask::Create() {
  return std::make_shared<CWaitableAsyncIoTask>(kLongestWaitMs);
}

CWaitableAsyncIoTask::CWaitableAsyncIoTask(std::int32_t waitLimitMs) : m_waitLimitMs(waitLimitMs) {}

// The lock orders the stored failure before the event is seen set.
void CWaitableAsyncIoTask::OnCompleted() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_done.set();
}

void CWaitableAsyncIoTask::OnFailed(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failure = synch::clone_for_port(error);
  m_done.set();
}

void CWaitableAsyncIoTask::Wait() {
  // A time-out would otherwise pass for a completion, and the caller would
  // use a buffer that nothing filled.
  if (!m_done.wait(m_waitLimitMs)) throw exc::CTimeIsOutExc(static_cast<std::uint64_t>(m_waitLimitMs));
  std::shared_ptr<exc::exc_base_t> failure;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    failure = m_failure;
  }
  if (failure) failure->rethrow();
}

}  // namespace io::disk
