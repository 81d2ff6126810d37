// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_direct_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "logging/channels.h"

namespace stglib::shared {

namespace {

// Where the file system does not tell its alignment: the page size, which every file system that
// takes direct writes at all accepts.
constexpr std::uint64_t kFallbackAlignment = 4096;
// As the buffered write's pause between attempts after EIO.
constexpr std::int32_t kEioRetryPauseMs = 300;

int SystemReopen(int fd) {
  // Through the descriptor, not the path: the same file even when the path was renamed meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
}

// File systems whose direct writes each go to a server and wait for it (NFS, SMB, Ceph) or to a
// user-space daemon (FUSE): their buffered writes are what keeps a backup at speed there.
bool IsRemoteOrUserSpace(int fd) {
  constexpr std::uint32_t kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kCeph = 0x00C36400,
                          kFuse = 0x65735546;
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return type == kNfs || type == kSmb || type == kCifs || type == kSmb2 || type == kCeph || type == kFuse;
}

int SystemAlignment(int fd, direct_alignment_t& alignment) {
  if (IsRemoteOrUserSpace(fd)) {
    alignment = {};
    return 1;
  }
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0) return errno == ENOSYS ? 0 : -1;
  if ((info.stx_mask & STATX_DIOALIGN) == 0) return 0;
  alignment.offset = info.stx_dio_offset_align;
  alignment.memory = info.stx_dio_mem_align;
  return 1;
}

long SystemWrite(int fd, const void* buffer, std::uint64_t size, std::uint64_t offset) {
  return ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
}

std::atomic<int (*)(int)> g_reopen{SystemReopen};
std::atomic<int (*)(int, direct_alignment_t&)> g_alignment{SystemAlignment};
std::atomic<long (*)(int, const void*, std::uint64_t, std::uint64_t)> g_write{SystemWrite};

bool IsMultiple(std::uint64_t value, std::uint64_t of) { return value % of == 0; }

}  // namespace

direct_write_calls_t SystemDirectWriteCalls() { return {SystemReopen, SystemAlignment, SystemWrite}; }

direct_write_calls_t SetDirectWriteCalls(const direct_write_calls_t& calls) {
  direct_write_calls_t previous;
  previous.reopen = g_reopen.exchange(calls.reopen != nullptr ? calls.reopen : SystemReopen);
  previous.alignment = g_alignment.exchange(calls.alignment != nullptr ? calls.alignment : SystemAlignment);
  previous.write = g_write.exchange(calls.write != nullptr ? calls.write : SystemWrite);
  return previous;
}

CStgDirectWrites::~CStgDirectWrites() {
  if (m_fd >= 0) ::close(m_fd);
}

void CStgDirectWrites::Refuse(io::host_file_t& file, const char* why, int error) {
  // The descriptor stays open until the storage file is gone: where whole-file locks are record
  // locks (NFS), closing any descriptor of the file would drop the storage file's lock.
  m_state = state_t::kRefused;
  std::string message =
      util::str_format("Stored blocks of [%1] are written through the system's cache: %2", file.get_path(), why);
  if (error != 0) {
    message += ": ";
    message += posix::errno_exc_t(error).what();
  }
  message += '.';
  logging::channels::stg().info(message);
}

void CStgDirectWrites::Open(io::host_file_t& file) {
  direct_alignment_t alignment;
  const int told = g_alignment.load()(file.get_fd(), alignment);
  if (told < 0) return Refuse(file, "its direct-write alignment is unknown", errno);
  if (told == 0) alignment = {kFallbackAlignment, kFallbackAlignment};
  if (alignment.offset == 0) return Refuse(file, "the file system takes no direct writes for it", 0);
  m_fd = g_reopen.load()(file.get_fd());
  if (m_fd < 0) return Refuse(file, "the file system refused a direct descriptor", errno);
  m_offsetAlign = alignment.offset;
  m_memoryAlign = alignment.memory != 0 ? alignment.memory : 1;
  m_state = state_t::kOpen;
}

std::uint64_t CStgDirectWrites::Write(io::host_file_t& file, std::uint64_t offset, const void* buffer,
                                      std::uint64_t size) {
  if (m_state == state_t::kRefused || size == 0) return 0;
  if (m_state == state_t::kClosed) {
    Open(file);
    if (m_state != state_t::kOpen) return 0;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (!IsMultiple(offset, m_offsetAlign) || !IsMultiple(reinterpret_cast<std::uintptr_t>(bytes), m_memoryAlign)) {
    return 0;
  }
  const std::uint64_t whole = size / m_offsetAlign * m_offsetAlign;
  const std::uint32_t retries = posix::get_file_options().writeRetryCount;
  std::uint32_t attempts = 0;
  std::uint64_t done = 0;
  while (done < whole) {
    const long written = g_write.load()(m_fd, bytes + done, whole - done, offset + done);
    const int error = errno;
    if (written > 0) {
      done += static_cast<std::uint64_t>(written);
      // A short write may stop off the alignment: the caller takes the rest through the cache.
      if (!IsMultiple(done, m_offsetAlign) ||
          !IsMultiple(reinterpret_cast<std::uintptr_t>(bytes + done), m_memoryAlign)) {
        return done;
      }
      continue;
    }
    if (written == 0) return done;
    if (error == EINTR) continue;
    if (error == EINVAL) {
      Refuse(file, "the file system refused a direct write", error);
      return done;
    }
    if (error == EIO && attempts < retries) {
      util::sleep_ms(kEioRetryPauseMs);
      ++attempts;
      continue;
    }
    throw posix::errno_exc_t("POSIX: Failed to write data to the file [%1].", file.get_path(), error);
  }
  return done;
}

}  // namespace stglib::shared
