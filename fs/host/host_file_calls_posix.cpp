// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/host_file_calls.h"

#include <limits.h>
#include <stdlib.h>

#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"

namespace fslib::hostfs::hostcall {

// Forwards the host file steps to posix_file_t, so the opens differ mainly in which of its
// factories they pick. The opens report failure by exception, while sync_data returns a code and
// leaves it to the caller to raise it through throw_sync_failure.
io::host_file_ptr_t open_read(const std::string& path) { return posix::posix_file_t::Open4Read(path); }

// The same open as open_read, so nothing here keeps writers out; share_mode_denies_writers returns
// false to tell callers that a lock has to do it.
io::host_file_ptr_t open_read_no_write_share(const std::string& path) { return posix::posix_file_t::Open4Read(path); }

bool share_mode_denies_writers() { return false; }

io::host_file_ptr_t open_read_write(const std::string& path) { return posix::posix_file_t::Open4ReadWrite(path); }

io::host_file_ptr_t open_read_write_no_follow(const std::string& path) {
  return posix::posix_file_t::Open4ReadWriteNoFollow(path);
}

io::host_file_ptr_t create_exclusive(const std::string& path) { return posix::posix_file_t::CreateExclusive(path); }

io::host_file_ptr_t create_or_open(const std::string& path) { return posix::posix_file_t::CreateNew(path, 0); }

std::string path_of(const io::host_file_t& file) { return file.get_path(); }

bool canonical_path(const std::string& path, std::string& canonical) {
  char buffer[PATH_MAX];
  // realpath fails when a component is missing, and `canonical` then keeps its old value. With a
  // buffer passed in, there is no result to free.
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  canonical = buffer;
  return true;
}

int sync_data(io::host_file_t& file) noexcept { return file.sync_data(); }

void start_writeback(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept {
  file.start_writeback(offset, length);
}

void throw_sync_failure(const std::string& path, int error) {
  throw posix::errno_exc_t("POSIX: Failed to flush file buffers. File: [%1].", path, error);
}

}  // namespace fslib::hostfs::hostcall
