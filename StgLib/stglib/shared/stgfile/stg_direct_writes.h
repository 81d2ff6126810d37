// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/io/host_file.h"

namespace stglib::shared {

// Writes a host storage file's stored data blocks past the system's page cache, through a second
// descriptor of the same open file (Linux: O_DIRECT; on Windows never, its unbuffered storage file
// is a class of its own). A backup writes each block once and reads few of them back, so copying
// them into the cache costs the writer's CPU and the system's memory for nothing.
// A write goes direct only when its offset, length and buffer address are multiples of what the
// file system asks for them (4096 where it does not say); the rest of each write is left to the
// caller, who writes it through the cache as before. Network and user-space file systems (NFS,
// SMB, Ceph, FUSE) get none: each direct write would wait for the server or the daemon. The first
// refusal of the file system (no direct descriptor, EINVAL) leaves every later write to the
// caller. Direct writes are as durable as buffered ones until the file's data sync: every sync
// stays the caller's. The system keeps reads coherent: a direct write drops the cached pages it
// covers.
// The caller serialises every call and the file's other transfers (the storage file's mutex), and
// destroys it after releasing the file's lock.
class CStgDirectWrites {
 public:
  CStgDirectWrites() = default;
  ~CStgDirectWrites();
  CStgDirectWrites(const CStgDirectWrites&) = delete;
  CStgDirectWrites& operator=(const CStgDirectWrites&) = delete;

  // Writes the bytes from the front of the range past the cache and returns how many: size, or
  // fewer (0 included) for the caller to write through the cache. A failure of the medium throws
  // the system's error, "POSIX: Failed to write data to the file [%1].", as a buffered write does.
  std::uint64_t Write(io::host_file_t& file, std::uint64_t offset, const void* buffer, std::uint64_t size);

  // Whether the file system refused direct writes for this file; no write goes direct after that.
  bool IsRefused() const { return m_state == state_t::kRefused; }

 private:
  enum class state_t { kClosed, kOpen, kRefused };

  void Open(io::host_file_t& file);
  void Refuse(io::host_file_t& file, const char* why, int error);

  state_t m_state = state_t::kClosed;
  int m_fd = -1;
  std::uint64_t m_offsetAlign = 0;
  std::uint64_t m_memoryAlign = 0;
};

// What the file system asks of a direct write: the multiple of its offset and length, and of its
// buffer's address.
struct direct_alignment_t {
  std::uint64_t offset = 0;
  std::uint64_t memory = 0;
};

// The system calls behind direct writes (Linux), for tests that watch them or fail them. Each
// reports a failure as -1 with errno set.
struct direct_write_calls_t {
  // A second descriptor of the open file that writes past the cache.
  int (*reopen)(int fd) = nullptr;
  // 1 with the alignment, 0 when the file system does not tell it, -1 on failure; an offset
  // alignment of 0 means that the file takes no direct writes at all.
  int (*alignment)(int fd, direct_alignment_t& alignment) = nullptr;
  // pwrite's answer.
  long (*write)(int fd, const void* buffer, std::uint64_t size, std::uint64_t offset) = nullptr;
};
// Replaces the calls; a null member restores the system's. Returns the previous ones.
direct_write_calls_t SetDirectWriteCalls(const direct_write_calls_t& calls);
// The system's calls, for a test's replacement to pass on to.
direct_write_calls_t SystemDirectWriteCalls();

}  // namespace stglib::shared
