// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_async_task.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace disklib::vhdx::base {

// Turns the parts of one disk read into a single success or failure for the parent. A part must be
// registered with AddPart before its file read can complete, and OnAllPartsSubmitted must follow
// the last AddPart. The adaptors report back through OnPartCompleted or OnFailed, and the call
// that meets the last condition tells the parent. Outside the destructor, the lock guards the
// pending counts and both flags.
CVhdxDiskAsyncIoTask::CVhdxDiskAsyncIoTask(std::shared_ptr<io::disk::IAsyncIoTask> parent, std::uint64_t offset,
                                           std::uint64_t length, void* buffer)
    : m_parent(std::move(parent)), m_offset(offset), m_length(length), m_buffer(buffer) {
  if (!m_parent) throw exc::runtime_exc_t("CVhdxDiskAsyncIoTask: Incorrect parameter <parent: {null}>");
}

CVhdxDiskAsyncIoTask::~CVhdxDiskAsyncIoTask() {
  // The last holder is gone: no other thread can reach the task.
  if (m_finished) return;
  m_finished = true;
  // An exception leaving a destructor would end the program, so one thrown by the parent is logged
  // instead.
  try {
    m_parent->OnFailed(exc::runtime_exc_t("CVhdxDiskAsyncIoTask (offset: %1, length: %2) finalized unexpectedly",
                                          m_offset, m_length));
  } catch (const std::exception& e) {
    logging::channels::vhd().error_exc("Failed to report unexpected finalization of VHDX read task.", e);
  }
}

void CVhdxDiskAsyncIoTask::AddPart(std::uint64_t offset, std::uint64_t) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_pending[offset];
}

void CVhdxDiskAsyncIoTask::OnPartCompleted(std::uint64_t offset, std::uint64_t) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_pending.find(offset);
  // An offset that is not pending is ignored. With two parts at one offset the count goes from 2
  // to 1 to 0, and the entry leaves the map at 0.
  if (it != m_pending.end() && --it->second == 0) m_pending.erase(it);
  CompleteWhenDone();
}

void CVhdxDiskAsyncIoTask::OnFailed(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_finished) return;
  // Marked first: a parent whose OnFailed throws has heard all the same.
  m_finished = true;
  m_parent->OnFailed(error);
}

// When nothing is pending any more, or no part was ever added, the parent is told from within this
// call.
void CVhdxDiskAsyncIoTask::OnAllPartsSubmitted() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_allSubmitted = true;
  CompleteWhenDone();
}

void CVhdxDiskAsyncIoTask::CompleteWhenDone() {
  // An empty map alone does not mean done: the first part may complete before the second is added.
  if (m_finished || !m_allSubmitted || !m_pending.empty()) return;
  m_finished = true;
  m_parent->OnCompleted();
}

CVhdxDiskAsyncIoTaskAdaptor::CVhdxDiskAsyncIoTaskAdaptor(std::shared_ptr<IVhdxDiskAsyncIoTask> task,
                                                         std::uint64_t offset, std::uint64_t length, void* buffer)
    : m_task(std::move(task)), m_offset(offset), m_length(length), m_buffer(buffer) {}

// A part dropped without a report would stay in the pending map and keep the read from completing,
// so it is turned into a failure.
CVhdxDiskAsyncIoTaskAdaptor::~CVhdxDiskAsyncIoTaskAdaptor() {
  if (m_done) return;
  try {
    m_task->OnFailed(exc::runtime_exc_t("IVhdxDiskAsyncIoTaskAdaptor (offset: %1, length: %2) finalized unexpectedly",
                                        m_offset, m_length));
  } catch (const std::exception& e) {
    logging::channels::vhd().error_exc("Failed to report unexpected finalization of VHDX read part.", e);
  }
}

void CVhdxDiskAsyncIoTaskAdaptor::OnComplete(std::uint64_t transferred) {
  if (transferred != m_length) {
    // done stays unset; the task has finished with this failure, so the
    // destructor's report reaches nobody.
    m_task->OnFailed(exc::runtime_exc_t("IVhdxDiskAsyncIoTaskAdaptor(offset: %1, length : %2) insufficient data",
                                        m_offset, m_length));
    return;
  }
  // A repeated report must not lower the count twice, which could finish the read while another
  // part at the same offset is still running.
  if (m_done) return;
  m_done = true;
  m_task->OnPartCompleted(m_offset, m_length);
}

void CVhdxDiskAsyncIoTaskAdaptor::OnFailed(const std::exception& error) {
  if (m_done) return;
  m_done = true;
  m_task->OnFailed(error);
}

CVhdxDiskCompositeAsyncIoTask::CVhdxDiskCompositeAsyncIoTask(std::shared_ptr<IVhdxDiskAsyncIoTask> inner)
    : m_inner(std::move(inner)) {
  if (!m_inner) throw exc::runtime_exc_t("CVhdxDiskCompositeAsyncIoTask: Incorrect parameter <task: {null}>");
}

}  // namespace disklib::vhdx::base
