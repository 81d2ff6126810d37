// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/host_file.h"

// What the host streams and items need of the build's host file beyond the
// shared operations of io::hostfile: the opens they make, the file's path
// and the steps that make written data durable. Failures are the file
// layer's own exceptions.
namespace fslib::hostfs::hostcall {

io::host_file_ptr_t open_read(const std::string& path);
// Read-only; the Windows build denies other writers through the share mode,
// the Linux build leaves that to an advisory lock (hostfs_file_lock_t).
io::host_file_ptr_t open_read_no_write_share(const std::string& path);
// Whether open_read_no_write_share keeps writers out by itself.
bool share_mode_denies_writers();
io::host_file_ptr_t open_read_write(const std::string& path);
// An existing file that is not a link (Linux: the last component is never followed).
io::host_file_ptr_t open_read_write_no_follow(const std::string& path);
// A new file; fails when anything, a link included, is at the path.
io::host_file_ptr_t create_exclusive(const std::string& path);
// Created when missing, opened when there.
io::host_file_ptr_t create_or_open(const std::string& path);

std::string path_of(const io::host_file_t& file);
// The absolute path with every link resolved (Linux) or the full path with
// "/" separators (Windows, where the host back-end follows no links); false
// when the path does not resolve.
bool canonical_path(const std::string& path, std::string& canonical);
// Makes the written data durable: the system's error code, 0 on success.
// Safe beside writes of another thread.
int sync_data(io::host_file_t& file) noexcept;
// Hands a written range to the medium early; a hint, failures are not reported.
void start_writeback(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept;
// The failure of a durable step (sync_data's code) as the build's system error.
[[noreturn]] void throw_sync_failure(const std::string& path, int error);

}  // namespace fslib::hostfs::hostcall
