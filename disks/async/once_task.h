// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "io/disk/async_io_task.h"

namespace disklib::async {

// The caller of an asynchronous read hears once, even when the reader told
// the task and then threw as well (or a failure to queue comes after the
// task was told).
class once_task_t : public io::disk::IAsyncIoTask {
 public:
  explicit once_task_t(std::shared_ptr<io::disk::IAsyncIoTask> task) : m_task(std::move(task)) {}
  void OnCompleted() override {
    if (!m_told.exchange(true)) m_task->OnCompleted();
  }
  void OnFailed(const std::exception& error) override {
    if (!m_told.exchange(true)) m_task->OnFailed(error);
  }

 private:
  std::shared_ptr<io::disk::IAsyncIoTask> m_task;
  std::atomic<bool> m_told{false};
};

}  // namespace disklib::async
