// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_direct_writes.h"
#include "core/posix/posix_file.h"

namespace stgtest {

// Stands in for the system calls of direct writes while it lives, and watches the buffered writes
// of storage files (".ksf") beside them. By default the "direct" descriptor is a plain second
// descriptor of the file, so that which write goes where can be seen on any file system, and the
// file's bytes are the real ones; UseTheSystem keeps the system's own calls and only watches.
class direct_writes_watch_t {
 public:
  struct range_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const range_t&) const = default;
  };
  enum class refusal_t { kNone, kReopen, kAlignmentZero, kWrite };

  direct_writes_watch_t() {
    {
      std::lock_guard<std::mutex> lock(Lock());
      State() = {};
    }
    m_previous = stglib::shared::SetDirectWriteCalls({&Reopen, &Alignment, &Write});
    m_previousBuffered = posix::set_write_call(&BufferedWrite);
  }
  ~direct_writes_watch_t() {
    stglib::shared::SetDirectWriteCalls(m_previous);
    posix::set_write_call(m_previousBuffered);
  }
  direct_writes_watch_t(const direct_writes_watch_t&) = delete;
  direct_writes_watch_t& operator=(const direct_writes_watch_t&) = delete;

  void SetAlignment(std::uint64_t offset, std::uint64_t memory) {
    Change([&](state_t& s) { s.alignment = {offset, memory}, s.told = 1; });
  }
  void SetAlignmentUntold() {
    Change([](state_t& s) { s.told = 0; });
  }
  void Refuse(refusal_t refusal) {
    Change([&](state_t& s) { s.refusal = refusal; });
  }
  void FailFirstWriteWith(int error) {
    Change([&](state_t& s) { s.failFirstWith = error; });
  }
  // The first direct write writes only that many bytes (0: all of them).
  void ShortenFirstWriteTo(std::uint64_t bytes) {
    Change([&](state_t& s) { s.shortTo = bytes; });
  }
  void UseTheSystem() {
    Change([](state_t& s) { s.system = true; });
  }

  std::vector<range_t> DirectWrites() const { return Get().direct; }
  std::vector<range_t> BufferedWrites() const { return Get().buffered; }
  int Reopens() const { return Get().reopens; }

 private:
  struct state_t {
    bool system = false;
    int told = 1;
    stglib::shared::direct_alignment_t alignment{4096, 4096};
    refusal_t refusal = refusal_t::kNone;
    int failFirstWith = 0;
    std::uint64_t shortTo = 0;
    int reopens = 0;
    std::vector<range_t> direct;
    std::vector<range_t> buffered;
  };
  static state_t& State() {
    static state_t state;
    return state;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  template <typename F>
  static void Change(F&& change) {
    std::lock_guard<std::mutex> lock(Lock());
    change(State());
  }
  static state_t Get() {
    std::lock_guard<std::mutex> lock(Lock());
    return State();
  }

  static int Reopen(int fd) {
    std::unique_lock<std::mutex> lock(Lock());
    ++State().reopens;
    if (State().system) {
      lock.unlock();
      return stglib::shared::SystemDirectWriteCalls().reopen(fd);
    }
    if (State().refusal == refusal_t::kReopen) {
      errno = EINVAL;
      return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
  }
  static int Alignment(int fd, stglib::shared::direct_alignment_t& alignment) {
    std::unique_lock<std::mutex> lock(Lock());
    if (State().system) {
      lock.unlock();
      return stglib::shared::SystemDirectWriteCalls().alignment(fd, alignment);
    }
    alignment = State().alignment;
    if (State().refusal == refusal_t::kAlignmentZero) alignment.offset = 0;
    return State().told;
  }
  static long Write(int fd, const void* buffer, std::uint64_t size, std::uint64_t offset) {
    std::unique_lock<std::mutex> lock(Lock());
    state_t& s = State();
    s.direct.push_back({offset, size});
    if (s.refusal == refusal_t::kWrite) {
      errno = EINVAL;
      return -1;
    }
    if (s.failFirstWith != 0) {
      errno = s.failFirstWith;
      s.failFirstWith = 0;
      return -1;
    }
    if (s.shortTo != 0) {
      size = s.shortTo;
      s.shortTo = 0;
    }
    lock.unlock();
    return ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  }
  static long BufferedWrite(int fd, const void* data, unsigned long size) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (IsStorageFile(fd)) {
      std::lock_guard<std::mutex> lock(Lock());
      State().buffered.push_back({static_cast<std::uint64_t>(offset), size});
    }
    return ::write(fd, data, size);
  }
  static bool IsStorageFile(int fd) {
    char target[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), target, sizeof(target) - 1);
    if (n < 4) return false;
    return std::string(target + n - 4, 4) == ".ksf";
  }

  stglib::shared::direct_write_calls_t m_previous;
  posix::write_call_t m_previousBuffered = nullptr;
};

// The direct-write alignment of the file system holding the path, the larger of offset and memory
// in both; {0, 0} when it takes no direct writes there.
inline stglib::shared::direct_alignment_t system_direct_alignment(const std::string& path) {
  const auto calls = stglib::shared::SystemDirectWriteCalls();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  stglib::shared::direct_alignment_t alignment;
  const int told = calls.alignment(fd, alignment);
  const int direct = calls.reopen(fd);
  ::close(fd);
  if (direct < 0 || told < 0 || (told == 1 && alignment.offset == 0)) return {};
  ::close(direct);
  if (told == 0) alignment = {4096, 4096};
  return alignment;
}

}  // namespace stgtest
