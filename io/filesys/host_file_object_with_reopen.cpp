// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_object_with_reopen.h"

#include <algorithm>
#include <atomic>

#include "core/exc/exceptions.h"
#include "core/io/io_async_task.h"
#include "core/util/process.h"
#include "core/win/win_file.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace filesys {
namespace {

// Reads and writes a local file while counting the bytes, and swaps the handle for a fresh one
// each time the count reaches the configured period. Synchronous operations take a copy of the
// handle from Require, do their work, drop the copy and then call Count, which may reopen.
// Asynchronous reads are wrapped in a task that keeps a count of those in flight, in a context
// shared with the object. Count waits for that number to reach zero before it closes the handle,
// and new reads wait while the reopening flag is set. The position lives in the object, so it
// survives a reopen.
const char* BoolText(bool value) { return value ? "true" : "false"; }

void FileAsyncRead(win::win_file_t& file, void* buffer, std::uint32_t size, std::uint64_t offset,
                   const std::shared_ptr<io::io_async_task_t>& task) {
  file.ReadAsync(buffer, size, offset, task);
}

// One pointer for the whole process, so replacing it affects the reads of all objects.
std::atomic<host_file_object_with_reopen_t::async_read_call_t> g_asyncRead{&FileAsyncRead};

std::uint64_t PeriodBytes() {
  // A negative period counts as 0: every counted operation reopens.
  const std::int32_t gb = std::max<std::int32_t>(0, CAgentOptions::Instance().GetTFS12637PeriodGb());
  // Widened before the shift, since 2 GiB is 2147483648 and no longer fits a signed 32-bit value.
  return static_cast<std::uint64_t>(gb) << 30;
}

}  // namespace

// Tells the object's context when a read has finished, then the caller.
class host_file_object_with_reopen_task_t : public io::io_async_task_t {
 public:
  host_file_object_with_reopen_task_t(std::shared_ptr<io::io_async_task_t> task,
                                      std::shared_ptr<host_file_object_with_reopen_context_t> context)
      : m_task(std::move(task)), m_context(std::move(context)) {}

  // Covers a read whose task was dropped without a result. Without this the pending count would
  // stay up and a reopen would wait forever.
  ~host_file_object_with_reopen_task_t() override {
    if (m_done) return;
    m_done = true;
    Leave();
    try {
      m_task->OnFailed(exc::runtime_exc_t("host_file_object_with_reopen_t: async task finalized unexpectedly"));
    } catch (...) {
      // The caller's failure handler must not throw out of a destructor.
    }
  }

  void OnComplete(std::uint64_t transferred) override {
    // Set before the caller is told, so that a handler that throws does not lead to a second
    // report from the destructor.
    m_done = true;
    // Must come before the caller's handler. A handler that starts another read during a reopen
    // waits for that reopen, which in turn waits for this read to be counted out.
    Leave();
    m_task->OnComplete(transferred);
  }

  void OnFailed(const std::exception& error) override {
    m_done = true;
    Leave();
    m_task->OnFailed(error);
  }

 private:
  void Leave() {
    std::lock_guard<std::mutex> lock(m_context->mutex);
    // Just the last read out wakes the waiting reopen: with two in flight, the first takes the
    // count to 1 and stays silent.
    if (--m_context->pending == 0 && m_context->reopening) m_context->changed.notify_all();
  }

  std::shared_ptr<io::io_async_task_t> m_task;
  // Shared ownership keeps the mutex and the counter alive for a read that ends after the file
  // object is gone.
  std::shared_ptr<host_file_object_with_reopen_context_t> m_context;
  bool m_done = false;
};

host_file_object_with_reopen_t::async_read_call_t host_file_object_with_reopen_t::set_async_read_call(
    async_read_call_t call) {
  // Null is replaced before it is stored, so ReadAsync can call the pointer without a test.
  return g_asyncRead.exchange(call ? call : &FileAsyncRead);
}

host_file_object_with_reopen_t::host_file_object_with_reopen_t(const std::wstring& path, bool readOnly, bool async,
                                                               bool noCache)
    : m_path(path),
      m_readOnly(readOnly),
      m_async(async),
      m_noCache(noCache),
      m_context(std::make_shared<host_file_object_with_reopen_context_t>()) {
  // Opens from m_path and the flags set above, which are kept because each reopen needs them
  // again.
  m_file = OpenFile();
  SetPath(path);
  const CAgentOptions& options = CAgentOptions::Instance();
  // The two labels and units are the line's own: milliseconds, then GiB.
  logging::channels::cli().info("File '" + ToString() + "' opened (read_only: " + BoolText(readOnly) +
                                ", no_cache: " + BoolText(noCache) + ", async: " + BoolText(async) +
                                ", reopen_timeout: " + std::to_string(options.GetTFS12637DelayMs()) +
                                " sec, reopen_delay: " + std::to_string(options.GetTFS12637PeriodGb()) + " Gb)");
}

host_file_object_with_reopen_t::~host_file_object_with_reopen_t() {
  try {
    logging::channels::cli().info("File '" + ToString() + "' is closed.");
  } catch (...) {
    // A log line must not escape a destructor.
  }
}

// Returns the new handle without storing it, so that Count can assign it under the mutex.
std::shared_ptr<win::win_file_t> host_file_object_with_reopen_t::OpenFile() const {
  if (m_readOnly) {
    return m_noCache ? win::OpenReadOnlyUnbuffered(m_path, m_async) : win::OpenReadOnly(m_path, m_async);
  }
  return m_noCache ? win::OpenExistingUnbuffered(m_path, m_async) : win::OpenExisting(m_path, m_async);
}

std::shared_ptr<win::win_file_t> host_file_object_with_reopen_t::Require(const char* word) const {
  std::shared_ptr<win::win_file_t> file;
  {
    std::lock_guard<std::mutex> lock(m_context->mutex);
    // The copy keeps the handle open after the mutex is released, so a caller must drop it before
    // Count.
    file = m_file;
  }
  if (!file) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': File already closed", word, ToString());
  }
  return file;
}

std::uint32_t host_file_object_with_reopen_t::CheckLength(std::int32_t length, const char* word) const {
  if (length < 0) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': invalid length %3", word, ToString(),
                             util::to_str(length));
  }
  return static_cast<std::uint32_t>(length);
}

void host_file_object_with_reopen_t::Count(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(m_context->mutex);
  Count(lock, bytes);
}

void host_file_object_with_reopen_t::Count(std::unique_lock<std::mutex>& lock, std::uint64_t bytes) {
  host_file_object_with_reopen_context_t& context = *m_context;
  // Bytes counted by another thread's read while a reopen runs belong to the new handle.
  context.changed.wait(lock, [&] { return !context.reopening; });
  // With a period of 1 GiB (1073741824 bytes), a total of 1073741000 plus 4096 gives 1073745096
  // and starts a reopen. The excess is not carried over, as the total restarts at 0.
  m_total += bytes;
  // An object without a handle is left closed, whatever the total.
  if (m_total < PeriodBytes() || !m_file) return;
  // Raised before the wait, so that no new read can join and keep the pending count above zero.
  context.reopening = true;
  // The wait releases the mutex, which the finishing reads need in order to count themselves out.
  context.changed.wait(lock, [&] { return context.pending <= 0; });
  // The old handle goes before the pause and the new open. The mutex stays held through both, so
  // other threads do not see the empty pointer of a reopen that succeeds.
  m_file.reset();
  try {
    const std::int32_t delay = CAgentOptions::Instance().GetTFS12637DelayMs();
    if (delay > 0) util::sleep_ms(delay);
    m_file = OpenFile();
    logging::channels::cli().info("File '" + ToString() + "' was reopened");
  } catch (...) {
    // The object stays closed; reads waiting for the reopen fail on the closed file.
    m_total = 0;
    // Needed on the failure path too, or threads waiting for the flag would never wake.
    context.reopening = false;
    context.changed.notify_all();
    throw;
  }
  m_total = 0;
  context.reopening = false;
  context.changed.notify_all();
}

std::uint64_t host_file_object_with_reopen_t::GetSize() { return Require("size")->GetSize(); }

std::int32_t host_file_object_with_reopen_t::ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) {
  std::shared_ptr<win::win_file_t> file = Require("read");
  const std::uint32_t size = CheckLength(length, "read");
  file->Seek(offset);
  const std::uint32_t read = file->Read(buffer, size);
  // A reopen must find the handle unheld, or it is never closed.
  file.reset();
  // Counts the bytes really read, while the position moves by the length asked for: 50 bytes at
  // offset 100 of which 20 arrive add 20 to the total and leave the position at 150.
  Count(read);
  m_position = offset + size;
  return static_cast<std::int32_t>(read);
}

std::int32_t host_file_object_with_reopen_t::WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) {
  std::shared_ptr<win::win_file_t> file = Require("write");
  const std::uint32_t size = CheckLength(length, "write");
  file->Seek(offset);
  file->Write(buffer, size);
  file.reset();
  Count(size);
  m_position = offset + size;
  return length;
}

bool host_file_object_with_reopen_t::Close() {
  std::shared_ptr<win::win_file_t> file;
  {
    std::lock_guard<std::mutex> lock(m_context->mutex);
    // Swapped out under the mutex but released after it, so closing the handle does not hold up
    // other threads. A second Close swaps in nothing and succeeds.
    file.swap(m_file);
  }
  return true;
}

std::string host_file_object_with_reopen_t::ToString() const { return "HostFileWithReopen{" + GetPath().str() + "}"; }

void host_file_object_with_reopen_t::Resize(std::uint64_t size) { Require("resize")->SetSize(size); }

void host_file_object_with_reopen_t::Flush() { Require("flush")->Flush(); }

std::int32_t host_file_object_with_reopen_t::Read(void* buffer, std::int32_t length) {
  std::shared_ptr<win::win_file_t> file = Require("read");
  const std::uint32_t size = CheckLength(length, "read");
  // The handle's own offset can't be relied on, since a reopen replaces the handle, so the stored
  // position is applied each time.
  file->Seek(m_position);
  // A short read throws before the count and the position change, so a later Read starts at the
  // same place.
  if (file->Read(buffer, size) < size) {
    throw exc::runtime_exc_t("Failed to read data from file '%1' (length: %2)", ToString(), util::to_str(length));
  }
  file.reset();
  Count(size);
  m_position += size;
  return length;
}

std::int32_t host_file_object_with_reopen_t::Write(const void* buffer, std::int32_t length) {
  std::shared_ptr<win::win_file_t> file = Require("write");
  const std::uint32_t size = CheckLength(length, "write");
  file->Seek(m_position);
  file->Write(buffer, size);
  file.reset();
  Count(size);
  m_position += size;
  return length;
}

std::uint64_t host_file_object_with_reopen_t::GetPosition() {
  // Only the closed-file check matters here; the answer comes from the object's position.
  Require("position");
  return m_position;
}

std::uint64_t host_file_object_with_reopen_t::Seek(std::uint64_t position) {
  // The handle is moved first, so a seek that throws leaves the stored position unchanged.
  Require("seek")->Seek(position);
  m_position = position;
  return m_position;
}

void host_file_object_with_reopen_t::ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                                               const std::shared_ptr<io::io_async_task_t>& task) {
  // A negative length throws to the caller here, before the read is counted as pending.
  const std::uint32_t size = CheckLength(length, "read");
  host_file_object_with_reopen_context_t& context = *m_context;
  std::shared_ptr<win::win_file_t> file;
  std::shared_ptr<host_file_object_with_reopen_task_t> wrapper;
  {
    std::unique_lock<std::mutex> lock(context.mutex);
    context.changed.wait(lock, [&] { return !context.reopening; });
    file = m_file;
    if (!file) {
      lock.unlock();
      throw exc::runtime_exc_t("Failed to perform [read] operation on file '%1': File already closed", ToString());
    }
    // Done under the same lock as the test of the flag, so a reopen can't start between the two
    // and close the handle under this read.
    ++context.pending;
    try {
      wrapper = std::make_shared<host_file_object_with_reopen_task_t>(task, m_context);
    } catch (...) {
      // No wrapper exists to count this read out, so it is undone by hand.
      --context.pending;
      throw;
    }
  }
  // Issued without the lock: a file that is not overlapped reads on this
  // thread and tells the wrapper before the call returns.
  g_asyncRead.load()(*file, buffer, size, offset, wrapper);
  // Released before Count, which may wait for the pending reads. If the file dropped the task
  // without a result, this last reference runs the wrapper's destructor and lets the wait end.
  wrapper.reset();
  file.reset();
  // Counts the requested size, as the transferred one may not be known yet. The stored position is
  // not touched.
  Count(size);
}

}  // namespace filesys
