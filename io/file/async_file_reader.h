// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/disk/async_io_task.h"

namespace io {

// Reads ranges of one open file with many reads in flight. The caller's
// buffer must stay valid until the task has been told; the task is told
// exactly once, OnCompleted or OnFailed, unless ReadAsync throws, in which
// case it is not told at all, or the read finished at once and failed its
// check, in which case it is told and ReadAsync throws as well.
class IAsyncFileReader {
 public:
  virtual ~IAsyncFileReader() = default;
  virtual void ReadAsync(std::uint64_t offset, std::uint32_t length, void* buffer,
                         const std::shared_ptr<disk::IAsyncIoTask>& task) = 0;
};

}  // namespace io
