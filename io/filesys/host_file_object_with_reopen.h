// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/filesys/filesys_object.h"

namespace win {
class win_file_t;
}

namespace filesys {

// Shared by an object and its asynchronous reads in flight.
struct host_file_object_with_reopen_context_t {
  std::mutex mutex;
  std::int32_t pending = 0;
  bool reopening = false;
  std::condition_variable changed;
};

// A file object over a local file (Windows build) that closes and reopens
// its handle every "TFS12637PeriodGb" GiB transferred, pausing
// "TFS12637DelayMs" between the two. A reopen waits until no asynchronous
// read is in flight, and reads issued meanwhile wait until it is over.
// After Close, or a reopen that failed, every operation but Close and
// ToString fails with "Failed to perform [<op>] operation on file '...':
// File already closed".
//
// The synchronous operations are used from one thread at a time;
// ReadAsync may be called while reads are in flight.
class host_file_object_with_reopen_t : public filesys_object_t {
 public:
  host_file_object_with_reopen_t(const std::wstring& path, bool readOnly, bool async, bool noCache);
  ~host_file_object_with_reopen_t() override;

  std::uint64_t GetSize() override;
  // Advances the position by length even when fewer bytes were read.
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override;
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override;
  bool Close() override;
  // "HostFileWithReopen{<path>}".
  std::string ToString() const override;
  void Resize(std::uint64_t size) override;
  void Flush() override;
  // Exactly length bytes, or "Failed to read data from file '%1' (length: %2)".
  std::int32_t Read(void* buffer, std::int32_t length) override;
  std::int32_t Write(const void* buffer, std::int32_t length) override;
  std::uint64_t GetPosition() override;
  std::uint64_t Seek(std::uint64_t position) override;
  // The file's failures reach the task; a closed object throws.
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override;

  // Shared with the reads in flight; tests watch it.
  const std::shared_ptr<host_file_object_with_reopen_context_t>& GetContext() const { return m_context; }

  // The file's asynchronous read, replaceable so that tests can hold reads
  // in flight. Null puts back the file's own; returns the one before.
  using async_read_call_t = void (*)(win::win_file_t& file, void* buffer, std::uint32_t size, std::uint64_t offset,
                                     const std::shared_ptr<io::io_async_task_t>& task);
  static async_read_call_t set_async_read_call(async_read_call_t call);

 private:
  std::shared_ptr<win::win_file_t> OpenFile() const;
  // The open file, or the closed-file text of the operation's word.
  std::shared_ptr<win::win_file_t> Require(const char* word) const;
  std::uint32_t CheckLength(std::int32_t length, const char* word) const;
  // Counts transferred bytes and reopens when the period is reached; the
  // context's mutex is held.
  void Count(std::unique_lock<std::mutex>& lock, std::uint64_t bytes);
  void Count(std::uint64_t bytes);

  std::shared_ptr<win::win_file_t> m_file;  // guarded by the context's mutex
  std::wstring m_path;
  bool m_readOnly;
  bool m_async;
  bool m_noCache;
  std::uint64_t m_total = 0;  // guarded by the context's mutex
  std::uint64_t m_position = 0;
  std::shared_ptr<host_file_object_with_reopen_context_t> m_context;
};

}  // namespace filesys
