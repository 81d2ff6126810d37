// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "core/synch/event.h"
#include "io/disk/async_io_task.h"

namespace benchsupport {

// An asynchronous request's task that a benchmark loop waits on.
class waited_io_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { m_done.set(); }
  void OnFailed(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_error = error.what();
    }
    m_done.set();
  }
  // What the request failed with; "" for success.
  std::string Wait() {
    m_done.wait(-1);
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
  }

 private:
  synch::posix_event_t m_done{false};
  std::mutex m_lock;
  std::string m_error;
};

}  // namespace benchsupport
