// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/win_async_file_reader.h"

#include "core/win/windows_api.h"

#include <atomic>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/synch/term.h"
#include "core/synch/thread.h"
#include "core/util/format.h"
#include "core/win/win_event.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"

namespace win {
namespace {

// Runs overlapped reads on one file and tells each read's task how it ended. ReadAsync starts a
// read on the caller's thread; one that finishes at once is settled there, while one still in
// progress goes through Enqueue into m_pending. A dispatcher thread waits on the events of those
// reads plus two control events, and hands each ended read to CompletePending and Finish. m_mutex
// guards the pending list, the event pool and the termination flag. A stop or a dispatch error
// leads to TerminatePending, after which Enqueue accepts nothing more.
int SystemReadFile(handle_t file, void* buffer, std::uint32_t size, std::uint32_t* read, void* overlapped) {
  DWORD got = 0;
  const BOOL done = ::ReadFile(file, buffer, size, &got, static_cast<OVERLAPPED*>(overlapped));
  if (read != nullptr) *read = got;
  return done;
}

std::atomic<CWinAsyncFileReader::read_file_call_t> g_readFile{&SystemReadFile};
// Each reader copies this value in its constructor, so a change reaches only readers created
// later.
std::atomic<std::uint32_t> g_dispatchWaitMs{CWinAsyncFileReader::kDispatchWaitMs};

using cancel_io_ex_t = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);

// Resolved once, on first use; the static's initialisation is thread-safe. The result may be null,
// so both callers handle a missing entry point.
cancel_io_ex_t CancelIoExCall() {
  static const cancel_io_ex_t call = [] {
    const HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    return kernel == nullptr ? nullptr : reinterpret_cast<cancel_io_ex_t>(reinterpret_cast<void*>(GetProcAddress(kernel, "CancelIoEx")));
  }();
  return call;
}

// A manual-reset event stays signalled until ResetEvent; an auto-reset one lets a single waiter
// through and clears itself. Throws rather than returning null.
HANDLE NewEvent(bool manualReset) {
  const HANDLE event = CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
  if (event == nullptr) throw exc::win_sys_exc_t("Cannot create an event object.", static_cast<std::int32_t>(GetLastError()));
  return event;
}

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

}  // namespace

// One read in flight. Its overlapped record and the caller's buffer belong
// to the system from ReadFile until the read has ended.
class CWinAsyncFileReadRequest {
 public:
  CWinAsyncFileReadRequest(std::shared_ptr<io::disk::IAsyncIoTask> task, std::shared_ptr<win_handle_t> event,
                           void* buffer, std::uint64_t offset, std::uint32_t length, win_file_ptr_t file)
      : task(std::move(task)),
        event(std::move(event)),
        overlapped(std::make_shared<OVERLAPPED>()),
        buffer(buffer),
        offset(offset),
        length(length),
        file(std::move(file)) {
    *overlapped = OVERLAPPED{};
    // The 64-bit offset is split into halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh
    // 1.
    overlapped->Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped->OffsetHigh = static_cast<DWORD>(offset >> 32);
    // The member is meant here: the parameter of the same name has already been moved from.
    overlapped->hEvent = this->event->Get();
  }

  std::string Text() const { return util::str_format("offset: %1, size: %2", offset, length); }

  std::shared_ptr<io::disk::IAsyncIoTask> task;
  std::shared_ptr<win_handle_t> event;
  // The system writes through this record's address while the read runs, so the request must
  // outlive the read.
  std::shared_ptr<OVERLAPPED> overlapped;
  void* buffer;
  std::uint64_t offset;
  std::uint32_t length;
  // Used only for a read that completes synchronously; Finish asks GetOverlappedResult for the
  // count of a pending one.
  std::uint32_t transferred = 0;
  win_file_ptr_t file;
};

// Returns the previous call so that it can be put back; null selects SystemReadFile.
CWinAsyncFileReader::read_file_call_t CWinAsyncFileReader::SetReadFileCall(read_file_call_t call) {
  return g_readFile.exchange(call != nullptr ? call : &SystemReadFile);
}

// Returns the previous value; zero selects kDispatchWaitMs.
std::uint32_t CWinAsyncFileReader::SetDispatchWaitMs(std::uint32_t ms) {
  return g_dispatchWaitMs.exchange(ms != 0 ? ms : kDispatchWaitMs);
}

std::shared_ptr<CWinAsyncFileReader> CWinAsyncFileReader::Create(const win_file_ptr_t& file,
                                                                 std::uint16_t maxFreeEvents) {
  return std::shared_ptr<CWinAsyncFileReader>(new CWinAsyncFileReader(file, maxFreeEvents));
}

CWinAsyncFileReader::CWinAsyncFileReader(const win_file_ptr_t& file, std::uint16_t maxFreeEvents)
    : m_maxFreeEvents(maxFreeEvents), m_dispatchWaitMs(g_dispatchWaitMs.load()), m_file(file) {
  // The events must exist before the thread starts, since Dispatch waits on them at once. The stop
  // event is manual-reset because the dispatcher and every blocked Enqueue must all see it; the
  // slot event is auto-reset and wakes one waiter at a time.
  m_stopEvent.Reset(NewEvent(true));
  m_newRequestEvent.Reset(NewEvent(true));
  m_slotFreedEvent.Reset(NewEvent(false));
  try {
    m_dispatcher =
        std::make_shared<synch::thread_t>(&CWinAsyncFileReader::DispatchProc, this,
                                          "Windows file async reader dispatching thread");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot create thread.", e);
  }
}

CWinAsyncFileReader::~CWinAsyncFileReader() {
  try {
    // The signal must precede the join: Dispatch leaves its loop only on this event or on an
    // error.
    SetEvent(m_stopEvent.Get());
    m_dispatcher->join(-1);
  } catch (const std::exception& e) {
    logging::channels::general().error_exc("Failed to stop the asynchronous file reader", e);
  }
  // Should the join have failed, the thread object waits on in its own destructor:
  // the dispatcher uses every member below.
  m_dispatcher.reset();
}

// The buffer must stay valid until the task is told or an exception arrives. A read that the
// system refuses outright is reported through the task's OnFailed alone, with a normal return. A
// synchronous read that fails in Finish is reported to the task and then goes through the
// exception path as well.
void CWinAsyncFileReader::ReadAsync(std::uint64_t offset, std::uint32_t length, void* buffer,
                                    const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  try {
    std::shared_ptr<win_handle_t> event;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // A pooled event is reused when there is one; otherwise a new one is created outside the
      // lock.
      if (!m_freeEvents.empty()) {
        event = m_freeEvents.front();
        m_freeEvents.pop_front();
      }
    }
    if (!event) event = make_shared_handle(NewEvent(true));
    auto request = std::make_shared<CWinAsyncFileReadRequest>(task, event, buffer, offset, length, m_file);

    // A nonzero result means the data is already in the buffer, so the request is finished on this
    // thread and never enters m_pending.
    if (g_readFile.load()(m_file->GetHandle(), buffer, length, &request->transferred, request->overlapped.get())) {
      Finish(*request, true);
      return;
    }
    // Fetched before any other call can overwrite the thread's last error. ERROR_IO_PENDING is the
    // normal answer for a read in progress.
    const std::int32_t error = LastError();
    if (error != ERROR_IO_PENDING) {
      const exc::win_sys_exc_t failure("Failed to schedule asynchronous read operation", error);
      logging::channels::general().warning_exc("Failed to queue read task (read offset: %1, data length: %2)", offset,
                                               length, failure);
      task->OnFailed(failure);
      return;
    }
    try {
      Enqueue(request);
    } catch (...) {
      // The read is already the system's: the caller may free the buffer
      // once it has the exception, so the read must have ended by then.
      CancelAndAwait(*request);
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to queue read task (offset: %1, size: %2)", offset, length, e);
  }
}

// Blocks the caller while the list is full. When it throws, the request is not in the list, so the
// dispatcher knows nothing of it and ReadAsync has to end the read itself.
void CWinAsyncFileReader::Enqueue(const request_ptr_t& request) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Each wake-up checks both conditions afresh: with the lock released, another caller may have
  // taken the slot or the dispatcher may have ended.
  for (;;) {
    if (m_terminated)
      throw exc::runtime_exc_t("Cannot process pending I/O request (%1): async reader terminated", request->Text());
    if (m_pending.size() < kMaxPendingRequests) break;
    // The flag is claimed under the lock, so the warning appears once per reader, and it is logged
    // after unlocking.
    const bool firstWait = !m_warned;
    m_warned = true;
    ++m_slotWaiters;
    lock.unlock();
    if (firstWait) logging::channels::general().warning("Async device reader: too many pending requests");
    // With both events signalled the lower index is reported, so a stop wins over a free slot.
    const HANDLE handles[2] = {m_stopEvent.Get(), m_slotFreedEvent.Get()};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, kLongestWaitMs);
    // Saved before lock.lock(), which could change the last error.
    const std::int32_t error = LastError();
    lock.lock();
    --m_slotWaiters;
    if (result == WAIT_OBJECT_0)
      throw exc::runtime_exc_t("Async reader was terminated while waiting for any request to complete");
    if (result != WAIT_OBJECT_0 + 1) throw exc::win_sys_exc_t("Failed to wait for any request to complete", error);
  }
  m_pending.push_back(request);
  // One freed slot wakes one waiter; several slots freed before it woke
  // would otherwise leave the other waiters asleep with room to spare.
  if (m_slotWaiters > 0 && m_pending.size() < kMaxPendingRequests) SetEvent(m_slotFreedEvent.Get());
  // Set after the push and under the same lock, so a dispatcher woken by it finds the request in
  // its next snapshot.
  SetEvent(m_newRequestEvent.Get());
}

void CWinAsyncFileReader::DispatchProc(void* self) { static_cast<CWinAsyncFileReader*>(self)->Dispatch(); }

// Handles are laid out as the pending reads in list order, then stop, then new request. With 3
// reads n is 5: indexes 0 to 2 are reads, 3 is stop and 4 is new request. The lowest signalled
// index is reported, so ended reads are handled before a stop. The wait takes at most 64 handles,
// which limits kMaxPendingRequests to 62.
void CWinAsyncFileReader::Dispatch() {
  const logging::channel_t& log = logging::channels::general();
  std::uint32_t timeouts = 0;  // over the reader's whole life
  std::vector<HANDLE> handles;
  try {
    for (;;) {
      handles.clear();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The raw handles stay valid through the unlocked wait because the requests that own them
        // remain in m_pending until this thread removes them.
        for (const request_ptr_t& request : m_pending) handles.push_back(request->event->Get());
      }
      handles.push_back(m_stopEvent.Get());
      handles.push_back(m_newRequestEvent.Get());
      const DWORD n = static_cast<DWORD>(handles.size());
      const DWORD result = WaitForMultipleObjects(n, handles.data(), FALSE, m_dispatchWaitMs);
      if (result == WAIT_TIMEOUT) {
        // Only the two control events were waited on, so the reader was idle and the time-out does
        // not count against it.
        if (n == 2) {
          log.trace(util::str_format("There were no asynchronous device I/O requests during the last %1 seconds.",
                                     m_dispatchWaitMs / 1000));
          continue;
        }
        // The first time-out with reads pending only warns, with 2 - 1 = 1 retry left; the second
        // ends the reader, even if reads completed in between.
        if (++timeouts >= 2) throw exc::runtime_exc_t("Timed out waiting for asynchronous device I/O completion");
        log.warning(
            "Timed out waiting for asynchronous device I/O completion. Remaining retry count: %1, time-out "
            "interval: %2, requests: %3",
            2 - timeouts, m_dispatchWaitMs, n - 2);
        io::GetProcessCoutMultiplexor()->WriteAsyncNotification(
            "--wn:Timed out waiting for asynchronous device I/O completion", io::kConsoleNotification);
        continue;
      }
      // WAIT_FAILED lies above the index range and is caught here. WAIT_TIMEOUT does too, which is
      // why it is tested earlier.
      if (result >= WAIT_OBJECT_0 + n) throw exc::win_sys_exc_t("Failed to wait for async I/O requests", LastError());
      const DWORD index = result - WAIT_OBJECT_0;
      if (index == n - 2) throw exc::term_exc_t();
      if (index == n - 1) {
        // Reset before the next snapshot: a request added earlier will be in that snapshot, and
        // one added later sets the event again. Resetting after the snapshot could lose a
        // request's signal.
        ResetEvent(m_newRequestEvent.Get());
        continue;
      }
      // An exception from here leaves the loop, so one failed read ends the dispatcher and fails
      // the other pending reads.
      CompletePending(index);
    }
  } catch (const exc::term_exc_t&) {
    TerminatePending(exc::runtime_exc_t("Device async reader was terminated"));
  } catch (const std::exception& e) {
    log.error_exc("Failed to dispatch pending requests", e);
    TerminatePending(e);
  }
}

void CWinAsyncFileReader::CompletePending(std::size_t index) {
  request_ptr_t request;
  try {
    {
      // Only this thread removes requests, so the index still names the one whose event fired.
      std::lock_guard<std::mutex> lock(m_mutex);
      request = m_pending.at(index);
      m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
      // Signals only on the step from full to one free slot; Enqueue passes the signal on if more
      // slots are free.
      if (m_pending.size() == kMaxPendingRequests - 1) SetEvent(m_slotFreedEvent.Get());
    }
    // Called without the lock, because Finish takes m_mutex itself and the mutex is not recursive.
    Finish(*request, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete read request %1 (%2)", index,
                            request ? request->Text() : std::string("<null>"), e);
  }
}

// Checks the byte count, returns the event to the pool and tells the task. An exception from
// OnCompleted is also followed by OnFailed on the same task.
void CWinAsyncFileReader::Finish(CWinAsyncFileReadRequest& request, bool synchronous) {
  try {
    if (synchronous) {
      // A short read is accepted only when it stops exactly at the end of the file. In a
      // 10000-byte file, 4096 bytes asked at 8192 may yield 1808, as 8192 + 1808 = 10000.
      if (request.transferred != request.length && request.offset + request.transferred != m_file->GetSize())
        throw exc::runtime_exc_t("Read operation completed synchronously, but only %1 bytes were read",
                                 request.transferred);
    } else {
      DWORD count = 0;
      // The final FALSE means no waiting: the request's event has already fired.
      if (!GetOverlappedResult(m_file->GetHandle(), request.overlapped.get(), &count, FALSE))
        throw exc::win_sys_exc_t("Asynchronous read operation failed", LastError());
      if (count != request.length && request.offset + count != m_file->GetSize())
        throw exc::runtime_exc_t("Asynchronous read operation completed, but only %1 bytes were read",
                                 static_cast<std::uint32_t>(count));
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The event is cleared before it is pooled, as it is manual-reset and would keep this read's
      // signal. A full pool simply drops it. This happens before OnCompleted, so a read started
      // from there can reuse the event.
      if (m_freeEvents.size() < m_maxFreeEvents) {
        ResetEvent(request.event->Get());
        m_freeEvents.push_back(request.event);
      }
    }
    request.task->OnCompleted();
  } catch (const std::exception& e) {
    request.task->OnFailed(e);
    exc::rethrow_with_trace("Failed to complete %1 read request (%2)", synchronous ? "synchronous" : "asynchronous",
                            request.Text(), e);
  }
}

void CWinAsyncFileReader::CancelAndAwait(CWinAsyncFileReadRequest& request) noexcept {
  const cancel_io_ex_t cancel = CancelIoExCall();
  // CancelIoEx targets this one read. The fallback, CancelIo, covers all I/O that the calling
  // thread issued on the handle, and this thread is the one that issued the read.
  if (cancel != nullptr) cancel(m_file->GetHandle(), request.overlapped.get());
  else CancelIo(m_file->GetHandle());
  if (WaitForSingleObject(request.overlapped->hEvent, kLongestWaitMs) != WAIT_OBJECT_0)
    logging::channels::general().error("The cancelled read (%1) did not end", request.Text());
}

void CWinAsyncFileReader::TerminatePending(const std::exception& reason) {
  const logging::channel_t& log = logging::channels::general();
  try {
    std::deque<request_ptr_t> pending;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Set under the same lock as the copy: a request is either in the copy or refused by
      // Enqueue, so none slips between.
      m_terminated = true;
      pending = m_pending;
    }
    if (pending.empty()) return;
    log.error("Terminating %1 pending requests due to processing error: %2", pending.size(), reason.what());
    const cancel_io_ex_t cancel = CancelIoExCall();
    // A null record cancels the I/O of every thread on this handle. CancelIo could not stand in
    // here, as the reads were issued by callers' threads, not by the dispatcher.
    if (cancel == nullptr || !cancel(m_file->GetHandle(), nullptr)) {
      const std::int32_t error = cancel == nullptr ? ERROR_PROC_NOT_FOUND : LastError();
      // Nothing was left to cancel, which is no error: the reads ended by themselves.
      if (error == ERROR_NOT_FOUND)
        log.info(util::str_format("All asynchronous I/O requests for device '%1' are already completed",
                                  m_file->GetPath()));
      else
        log.error_exc(exc::win_sys_exc_t("Failed to cancel asynchronous I/O requests for device '%1'",
                                         m_file->GetPath(), error));
    }
    while (!pending.empty()) {
      const request_ptr_t request = pending.back();
      pending.pop_back();
      // The caller may free the buffer once told: the system must be done with it.
      if (WaitForSingleObject(request->overlapped->hEvent, kLongestWaitMs) != WAIT_OBJECT_0)
        log.error("The cancelled read (%1) did not end", request->Text());
      try {
        request->task->OnFailed(reason);
      } catch (const std::exception& e) {
        // The older reads' tasks still wait to be told.
        log.error_exc("Failed to terminate pending requests", e);
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      // Removes the same request that was taken from the copy: both lists shrink from the back,
      // and nothing is added once m_terminated is set.
      m_pending.pop_back();
    }
  } catch (const std::exception& e) {
    log.error_exc("Failed to terminate pending requests", e);
  }
}

}  // namespace win
