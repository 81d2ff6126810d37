// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/win/win_file.h"
#include "core/win/win_handle.h"
#include "io/file/async_file_reader.h"

namespace synch {
class thread_t;
}

namespace win {

class CWinAsyncFileReadRequest;

// Overlapped reads of a file opened for overlapped I/O (the Windows build
// only). Each read carries an event of its own; one dispatching thread
// waits on the events of all reads in flight, checks each finished read and
// tells its task there. A read that finishes at once, or cannot start, is
// told on the caller's thread. Any number of threads may call ReadAsync; a
// caller blocks while kMaxPendingRequests reads are in flight.
//
// A short read is complete only when it ends at the file's end. A failure
// found on the dispatching thread, or reads stuck over two dispatching
// waits, terminate the reader: every read in flight is cancelled and, once
// the system has let go of its buffer, failed; later reads that would go
// pending are refused. Destruction terminates it the same way and joins
// the dispatcher. The system cancels the reads a thread issued when that
// thread ends: a caller's thread outlives its reads.
class CWinAsyncFileReader : public io::IAsyncFileReader {
 public:
  // Their events and the two control events fill the 64 handles one wait takes.
  static constexpr std::size_t kMaxPendingRequests = 62;
  static constexpr std::uint32_t kDispatchWaitMs = 1800000;  // 30 minutes

  // Keeps up to maxFreeEvents completion events for reuse.
  static std::shared_ptr<CWinAsyncFileReader> Create(const win_file_ptr_t& file, std::uint16_t maxFreeEvents);
  ~CWinAsyncFileReader() override;
  CWinAsyncFileReader(const CWinAsyncFileReader&) = delete;
  CWinAsyncFileReader& operator=(const CWinAsyncFileReader&) = delete;

  void ReadAsync(std::uint64_t offset, std::uint32_t length, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  // Seams for tests. The ReadFile call (its contract, last error included)
  // and the dispatching wait of readers created afterwards; null or 0 put
  // back the system's call and kDispatchWaitMs. Each returns the one before.
  using read_file_call_t = int (*)(handle_t file, void* buffer, std::uint32_t size, std::uint32_t* read,
                                   void* overlapped);
  static read_file_call_t SetReadFileCall(read_file_call_t call);
  static std::uint32_t SetDispatchWaitMs(std::uint32_t ms);

 private:
  using request_ptr_t = std::shared_ptr<CWinAsyncFileReadRequest>;

  CWinAsyncFileReader(const win_file_ptr_t& file, std::uint16_t maxFreeEvents);
  static void DispatchProc(void* self);
  void Dispatch();
  void Enqueue(const request_ptr_t& request);
  void CompletePending(std::size_t index);
  void Finish(CWinAsyncFileReadRequest& request, bool synchronous);
  void TerminatePending(const std::exception& reason);
  void CancelAndAwait(CWinAsyncFileReadRequest& request) noexcept;

  std::deque<request_ptr_t> m_pending;
  std::deque<std::shared_ptr<win_handle_t>> m_freeEvents;
  std::uint16_t m_maxFreeEvents;
  std::uint32_t m_dispatchWaitMs;
  win_handle_t m_stopEvent;
  win_handle_t m_newRequestEvent;
  win_handle_t m_slotFreedEvent;
  win_file_ptr_t m_file;
  std::mutex m_mutex;
  bool m_terminated = false;
  bool m_warned = false;
  // Callers blocked for a free slot: the one that takes a slot wakes the next.
  std::size_t m_slotWaiters = 0;
  std::shared_ptr<synch::thread_t> m_dispatcher;
};

}  // namespace win
