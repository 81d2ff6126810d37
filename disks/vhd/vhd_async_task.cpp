// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_async_task.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::vhd {

// Collects the results of several file reads into a single answer for the caller that asked for
// one disk read. The task counts parts by file offset, added by AddPart and removed by
// OnPartCompleted, and reports success when SubmitDone has been called and no part is left. Each
// adaptor stands for one part and passes its result to the task it holds. State changes happen
// under m_lock, while the caller is called after the lock is released.
CVhdDiskAsyncIoTask::CVhdDiskAsyncIoTask(std::uint64_t offset, std::uint64_t length, void* buffer,
                                         std::shared_ptr<io::disk::IAsyncIoTask> caller)
    : m_caller(std::move(caller)), m_offset(offset), m_length(length), m_buffer(buffer) {}

// OnFailed here is the caller's handler, and a std::exception from it is logged because one
// leaving a destructor would end the program.
CVhdDiskAsyncIoTask::~CVhdDiskAsyncIoTask() {
  if (m_finished || !m_caller) return;
  try {
    m_caller->OnFailed(exc::runtime_exc_t("CVhdDiskAsyncIoTask (offset: %1, length: %2) finalized unexpectedly",
                                          m_offset, m_length));
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(e);
  }
}

// An empty set is not enough: early parts may complete while later units are still being asked, so
// m_allSubmitted must be set too.
bool CVhdDiskAsyncIoTask::FinishIfDone() {
  if (m_finished || !m_allSubmitted || !m_outstanding.empty()) return false;
  m_finished = true;
  return true;
}

// The caller is told outside the mutex, so that it may start the next read
// (and with it a new task) from its handler; the finished flag set under the
// mutex keeps it to once.
void CVhdDiskAsyncIoTask::OnPartCompleted(std::uint64_t partOffset, std::uint64_t) {
  bool finished = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_outstanding.find(partOffset);
    // Erases one entry by iterator; erasing by key would drop both parts when two start at, say,
    // offset 4096.
    if (it != m_outstanding.end()) m_outstanding.erase(it);
    finished = FinishIfDone();
  }
  if (finished) m_caller->OnCompleted();
}

void CVhdDiskAsyncIoTask::OnFailed(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished) return;
    m_finished = true;
  }
  m_caller->OnFailed(error);
}

// The part must be registered before its read can complete, or the completion finds nothing to
// erase and the entry stays outstanding.
void CVhdDiskAsyncIoTask::AddPart(std::uint64_t partOffset, const std::shared_ptr<CVhdDiskAsyncIoTaskAdaptor>&) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_outstanding.insert(partOffset);
}

// Completes the caller from this thread when no part is outstanding, which includes a read that
// added none.
void CVhdDiskAsyncIoTask::SubmitDone() {
  bool finished = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_allSubmitted = true;
    finished = FinishIfDone();
  }
  if (finished) m_caller->OnCompleted();
}

void CVhdDiskAsyncIoTask::Abandon() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_finished = true;
}

CVhdDiskAsyncIoTaskAdaptor::CVhdDiskAsyncIoTaskAdaptor(std::shared_ptr<CVhdDiskAsyncIoTask> parent,
                                                       std::uint64_t partOffset, std::uint64_t expectedLength,
                                                       std::uint64_t bufferPosition)
    : m_parent(std::move(parent)),
      m_partOffset(partOffset),
      m_expectedLength(expectedLength),
      m_bufferPosition(bufferPosition) {}

CVhdDiskAsyncIoTaskAdaptor::~CVhdDiskAsyncIoTaskAdaptor() {
  if (m_done.exchange(true)) return;
  try {
    m_parent->OnFailed(exc::runtime_exc_t("CVhdDiskAsyncIoTaskAdaptor (offset: %1, length: %2) finalized unexpectedly",
                                          m_partOffset, m_expectedLength));
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(e);
  }
}

void CVhdDiskAsyncIoTaskAdaptor::OnComplete(std::uint64_t transferred) {
  // The exchange lets just the first of OnComplete, OnFailed and the destructor report this part.
  if (m_done.exchange(true)) return;
  if (transferred == m_expectedLength) {
    m_parent->OnPartCompleted(m_partOffset, transferred);
    return;
  }
  m_parent->OnFailed(exc::runtime_exc_t(
      util::str_format("CVhdDiskAsyncIoTaskAdaptor(offset: % 1, length : % 2) insufficient data", m_partOffset,
                       m_expectedLength)));
}

void CVhdDiskAsyncIoTaskAdaptor::OnFailed(const std::exception& error) {
  if (m_done.exchange(true)) return;
  m_parent->OnFailed(error);
}

}  // namespace disklib::vhd
