// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/str_t.h"
#include "core/win/win_handle.h"

namespace io {
class io_async_task_t;
namespace request::baseimpl {
class basic_async_request_processor_t;
}
}  // namespace io
namespace synch {
class completion_port_t;
}

namespace win {

class win_file_t;
using win_file_ptr_t = std::shared_ptr<win_file_t>;

// The Windows build's file: one kernel handle with the path it was opened
// from. Synchronous, or overlapped: then the object keeps the position and
// hands asynchronous reads to a request processor of its own. Every system
// call is bracketed by the thread I/O activity registry and, when enabled,
// performance events. Operations are not serialised against each other:
// callers that share a file hold their own lock around position-dependent
// sequences, and overlapped writes of one object must not overlap in time
// (they share one event). Failures throw exc::win_sys_exc_t naming the file.
class win_file_t {
 public:
  win_file_t(handle_t handle, const util::str_t& path, bool perfOff, bool overlapped);
  ~win_file_t();
  win_file_t(const win_file_t&) = delete;
  win_file_t& operator=(const win_file_t&) = delete;

  std::string GetPath() const { return m_path.str(); }
  const util::str_t& GetPathObject() const { return m_path; }
  handle_t GetHandle() const { return m_handle; }
  bool IsOverlapped() const { return m_overlapped; }

  // Reads at the position and advances it by the bytes read (in both modes).
  std::uint32_t Read(void* buffer, std::uint32_t size);
  // Overlapped: returns at once, the task hears on a processing thread.
  // Synchronous: seeks and reads on the calling thread. Either way nothing
  // is thrown; every failure goes to the task's OnFailed.
  void ReadAsync(void* buffer, std::uint32_t size, std::uint64_t offset,
                 const std::shared_ptr<io::io_async_task_t>& completion);
  // All bytes, with retries of lock violations and invalid user buffers.
  void Write(const void* buffer, std::uint32_t size);

  std::uint64_t Seek(std::uint64_t offset);
  std::uint64_t SeekFromCurrent(std::int64_t distance);
  std::uint64_t SeekFromEnd(std::int64_t distance);
  // method: FILE_BEGIN (0), FILE_CURRENT (1) or FILE_END (2).
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method);
  std::uint64_t GetPosition();
  std::uint64_t GetSize();
  // The handle's pointer is left at size.
  void SetSize(std::uint64_t size);
  void Flush();
  // Makes [targetOffset, targetOffset + size) share the source's range at
  // sourceOffset (block cloning), extending this file first when it is
  // shorter. An invalid-handle answer is retried five times, touching the
  // source in between (its position moves and is put back, so no other
  // thread may use the source meanwhile); any other failure throws at once.
  void DuplicateExtent(std::uint64_t targetOffset, const win_file_ptr_t& source, std::uint64_t sourceOffset,
                       std::uint64_t size);

 private:
  struct perf_switches_t {
    bool write = false, seek = false, read = false, setSize = false, flush = false, close = false;
  };
  void PerfCounterStep();
  std::uint32_t SyncRead(void* buffer, std::uint32_t size);
  std::uint32_t Low32() const;
  void Close() noexcept;

  handle_t m_handle = nullptr;
  util::str_t m_path;
  perf_switches_t m_perf;
  std::uint32_t m_flushLimit = 0;
  std::uint32_t m_perfCounter = 0;
  bool m_overlapped = false;
  handle_t m_writeEvent;
  std::uint64_t m_position = 0;
  std::mutex m_mutex;
  std::shared_ptr<synch::completion_port_t> m_port;
  std::shared_ptr<io::request::baseimpl::basic_async_request_processor_t> m_processor;
};

// Factories; narrow paths are UTF-8.
win_file_ptr_t OpenOrCreate(const std::string& path, bool perfOff = false);
win_file_ptr_t OpenOrCreate(const std::wstring& path, bool perfOff = false);
win_file_ptr_t OpenExisting(const std::string& path);
win_file_ptr_t OpenExisting(const std::wstring& path, bool overlapped = false);
win_file_ptr_t OpenExistingUnbuffered(const std::wstring& path, bool overlapped = false);
// Truncated or created; with a size other than 0 sized and back at 0.
win_file_ptr_t Create(const std::string& path, std::uint64_t size);
win_file_ptr_t Create(const std::wstring& path, std::uint64_t size);
win_file_ptr_t OpenReadOnly(const std::string& path);
win_file_ptr_t OpenReadOnly(const std::string& path, bool noWriteShare);
win_file_ptr_t OpenReadOnly(const std::wstring& path, bool overlapped);
win_file_ptr_t OpenReadOnlyUnbuffered(const std::string& path);
win_file_ptr_t OpenReadOnlyUnbuffered(const std::wstring& path, bool overlapped);
win_file_ptr_t OpenOrCreateUnbuffered(const std::string& path);
// An open handle, not opened again; the UTF-8 form has perf disabled.
win_file_ptr_t Attach(handle_t handle, const std::string& path);
win_file_ptr_t Attach(handle_t handle, const std::wstring& path);

// Whether the folder (or file) can be opened with backup semantics.
bool IsDirectoryOpenable(const std::wstring& path);

// The system calls behind the opens and the writes, replaceable so that
// tests can inject what the machine will not do (refused access, a locked
// range, a full disk). Each follows its system call's contract, last error
// included. Null puts back the system's; each returns the one before.
using create_file_call_t = handle_t (*)(const wchar_t* path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t disposition, std::uint32_t flags);
using write_file_call_t = int (*)(handle_t file, const void* buffer, std::uint32_t size, std::uint32_t* written,
                                  void* overlapped);
using sleep_call_t = void (*)(std::uint32_t ms);
create_file_call_t set_create_file_call(create_file_call_t call);
write_file_call_t set_write_file_call(write_file_call_t call);
sleep_call_t set_sleep_call(sleep_call_t call);

}  // namespace win
