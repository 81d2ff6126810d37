// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/host_file.h"
#include "core/util/str_t.h"

namespace io {
class io_async_task_t;
}

// The operations the host file devices and objects need, by one set of names
// over each build's host file. Failures are the file layer's own exceptions
// (posix::errno_exc_t, exc::win_sys_exc_t), untouched.
namespace io::hostfile {

host_file_ptr_t open_read(const util::str_t& path);
// An existing file, read and write.
host_file_ptr_t open_read_write(const util::str_t& path);
// Created when missing, never truncated.
host_file_ptr_t open_always(const util::str_t& path);
// A new file; null when anything (a link included) is already at the path.
host_file_ptr_t create_exclusive(const std::string& path);
// Without the system's cache: unbuffered in the Windows build; the Linux
// build has no such open and throws its file layer's text.
host_file_ptr_t open_read_no_cache(const util::str_t& path);
host_file_ptr_t open_write_no_cache(const util::str_t& path);

// Up to size bytes from the position; fewer only at the end of the file.
std::uint64_t read(host_file_t& file, void* buffer, std::uint64_t size);
// All size bytes at the position, or throws.
void write(host_file_t& file, const void* buffer, std::uint64_t size);
// method 0, 1 or 2: from the start, the position or the end.
std::uint64_t seek(host_file_t& file, std::int64_t distance, int method);
std::uint64_t tell(host_file_t& file);
std::uint64_t size(host_file_t& file);
void set_size(host_file_t& file, std::uint64_t size);
void flush(host_file_t& file);
// Zero bytes over the range through the file's zero-data operation.
void zero_data(const host_file_ptr_t& file, std::uint64_t offset, std::uint64_t length);
// Whether the build's file takes asynchronous reads itself, every failure
// going to the task (Windows), or the caller reads at once (Linux).
bool reads_to_task();
// The read handed to the file; only where reads_to_task.
void read_async(host_file_t& file, std::uint64_t offset, void* buffer, std::uint32_t length,
                const std::shared_ptr<io_async_task_t>& task);

}  // namespace io::hostfile
