// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"

namespace io::disk {

// Turns one asynchronous read into a synchronous one: the read completes or
// fails on a worker thread, the requester waits. Used once; its event is
// never reset.
class CWaitableAsyncIoTask : public IAsyncIoTask {
 public:
  // The longest wait: 21 days.
  static constexpr std::int32_t kLongestWaitMs = 1814400000;

  static std::shared_ptr<CWaitableAsyncIoTask> Create();
  // A shorter longest wait, for tests of the time-out.
  explicit CWaitableAsyncIoTask(std::int32_t waitLimitMs);

  void OnCompleted() override;
  // Keeps a copy of the failure that survives the worker's stack.
  void OnFailed(const std::exception& error) override;
  // Returns once the read completed, any number of times; rethrows a failure
  // as its own class. A read that neither completes nor fails within the
  // longest wait throws exc::CTimeIsOutExc: the buffer holds nothing then.
  void Wait();

 private:
  std::mutex m_lock;
  synch::posix_event_t m_done{false};
  std::shared_ptr<exc::exc_base_t> m_failure;
  std::int32_t m_waitLimitMs;
};

}  // namespace io::disk
