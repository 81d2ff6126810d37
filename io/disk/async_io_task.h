// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>

namespace io::disk {

// Completion target of one asynchronous read, held by a shared pointer. Exactly one of the two
// operations is called per read, on the thread that finished it; a reader that runs the read on
// the caller's thread calls it before ReadAsync returns.
class IAsyncIoTask {
 public:
  virtual ~IAsyncIoTask() = default;
  // The bytes are in the caller's buffer.
  virtual void OnCompleted() = 0;
  virtual void OnFailed(const std::exception& error) = 0;
};

}  // namespace io::disk
