// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>

namespace io {

// Completion of one asynchronous transfer, held by a shared pointer; the
// file devices of both builds complete through it.
// Exactly one of the two operations is called per transfer; in the Linux
// build file reads complete on the caller's thread before the read returns,
// and a failure is thrown to the caller instead.
class io_async_task_t {
 public:
  io_async_task_t() = default;
  io_async_task_t(const io_async_task_t&) = delete;
  io_async_task_t& operator=(const io_async_task_t&) = delete;
  virtual ~io_async_task_t() = default;

  virtual void OnComplete(std::uint64_t transferred) = 0;
  virtual void OnFailed(const std::exception& error) = 0;
};

}  // namespace io
