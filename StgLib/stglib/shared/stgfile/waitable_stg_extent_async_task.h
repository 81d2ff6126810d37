// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"

namespace stglib::shared {

// Lets a storage file turn one asynchronous read into a synchronous one: the
// read ends on a reader's thread, the requester waits here. Used once; the
// event is never reset.
class CWaitableStgExtentAsyncTask : public io::disk::IAsyncIoTask {
 public:
  static constexpr std::int32_t kLongestWaitMs = 1814400000;  // 21 days

  CWaitableStgExtentAsyncTask() = default;
  // A shorter longest wait, for tests of the time-out.
  explicit CWaitableStgExtentAsyncTask(std::int32_t waitLimitMs) : m_waitLimitMs(waitLimitMs) {}

  void OnCompleted() override;
  // Keeps a copy that outlives the reader's stack, stored before the event is set.
  void OnFailed(const std::exception& error) override;
  // Returns once the read completed; rethrows a failure with its own class.
  // A read that neither completes nor fails within the longest wait throws
  // "Event awaiting timeout": the buffer holds nothing then. Whatever leaves
  // gets the trace line "Exception in CWaitableStgExtentAsyncTask::Wait".
  void Wait();

 private:
  std::mutex m_lock;
  synch::posix_event_t m_done{false};
  std::shared_ptr<exc::exc_base_t> m_failure;
  std::int32_t m_waitLimitMs = kLongestWaitMs;
};

}  // namespace stglib::shared
