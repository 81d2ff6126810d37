// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/disks/nfs_file_multithreaded.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/synch/thread.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v3/nfs_commands.h"
#include "nfs/disks/nfs_disk_file.h"
#include "nfs/nfs_options.h"

namespace nfs {
namespace {

// Reads one NFS file in parallel through a queue drained by a pool of threads. A request is cut
// into pieces, each thread takes a task, reads it over its own connection and answers the
// request's block, or hands a filled chunk to the cache. The cache is a ring of chunks over a
// moving window: reading forward advances the window and queues further chunks, while a read
// outside it refills the whole ring. The queue's mutex guards the tasks and error text, and each
// chunk is passed around by its atomic state. The thread count and the cache must be set before
// the threads start, and the threads joined before the queue and the file go.
constexpr std::int32_t kEvReadThreadStarting = 6661;
constexpr std::int32_t kEvReadThreadStarted = 6662;
// Waits that should not time out: 21 days.
constexpr std::uint32_t kReaderWaitMs = 1814400000;

constexpr const char* kReadCancelledText = "Operation NFS Read was cancelled";
// Every piece of a read is a queued task and every cache chunk a record of its
// own: a server preferring a few bytes must not make a read millions of them.
// A piece larger than the server prefers still reads whole, in several replies.
constexpr std::uint32_t kLeastReadPiece = 4096;

// Rounds up, so a short tail counts as a piece: 10000 bytes in pieces of 4096 give 14095 / 4096 =
// 3. The piece must not be 0.
std::uint64_t PieceCount(std::uint64_t size, std::uint64_t piece) { return (size + piece - 1) / piece; }

// The argument is a plain pointer that keeps nothing alive, so the file has to join its threads
// before it is destroyed. The catch keeps a standard exception from leaving the thread's entry
// point.
void NfsFileReadThreadProc(void* argument) {
  try {
    auto* file = static_cast<CNfsFileMultithreaded*>(argument);
    if (file == nullptr) throw exc::runtime_exc_t("pTask is not initialized.");
    file->ReaderLoop();
  } catch (const std::exception& e) {
    logging::channels::nfs().error(util::str_format("NFS file read failed. %1", exc::get_full_text(e)));
  }
}

std::uint64_t SyncTaskTimeoutMs() {
  // Worked out once, on first use, so later changes of the option have no effect. Widening to 64
  // bits before the multiplication keeps large second counts from overflowing.
  static const std::uint64_t timeout = std::uint64_t{GetNfsOptions().NfsSyncTaskTimeoutSec} * 1000;
  return timeout;
}

}  // namespace

// ---- queue

void CNfsTaskQueue::PushRead(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination,
                             const std::shared_ptr<CNfsAsyncBlock>& target) {
  auto task = std::make_shared<CNfsTask>();
  task->offset = offset;
  task->size = size;
  task->destination = destination;
  // A set target is what marks a caller's request; chunk tasks leave it null, and Fail, Stop,
  // DropChunkTasks and ReaderLoop all tell the two kinds apart by it.
  task->target = target;
  m_tasks.push_back(std::move(task));
}

void CNfsTaskQueue::PushChunkRead(std::uint64_t offset, std::uint64_t size,
                                  const std::shared_ptr<std::vector<std::uint8_t>>& data) {
  if (!data || data->size() < size)
    throw exc::runtime_exc_t("Invalid NFS buffer size. requested: %1, allocated: %2", size,
                             static_cast<std::uint64_t>(data ? data->size() : 0));
  auto task = std::make_shared<CNfsTask>();
  task->offset = offset;
  task->size = size;
  task->destination = data->data();
  // The destination is a bare pointer into this buffer, so the task shares ownership to keep it
  // alive while queued and while being read.
  task->dataHolder = data;
  m_tasks.push_back(std::move(task));
}

// Expects the lock to be held exactly once by this thread, since one unlock of a recursive mutex
// must free it. Everyone is woken because a caller has usually pushed several tasks.
void CNfsTaskQueue::UnlockAndSignal() {
  m_lock.unlock();
  m_work.notify_all();
}

// Throws as soon as one thread has failed, even if others still run, whereas CheckServed waits for
// the last one.
void CNfsTaskQueue::CheckError() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_errorText.empty()) throw exc::runtime_exc_t("CNfsViDiskFast::Read error: %1", m_errorText);
}

void CNfsTaskQueue::CheckServed() {
  if (m_stopping) throw exc::runtime_exc_t(kReadCancelledText);
  // The count is also 0 until SetThreadCount has run, so no request is accepted before that.
  if (m_threads == 0) throw exc::runtime_exc_t("CNfsViDiskFast::Read error: %1", m_errorText);
}

// Called once by each thread that ends in an error, as the thread count goes down by one each
// time. While other threads remain, waiting requests are left for them.
void CNfsTaskQueue::Fail(const std::exception& error) {
  std::list<std::shared_ptr<CNfsTask>> orphans;
  std::string text = exc::get_full_text(error);
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_errorText += text;
    logging::channels::nfs().error(util::str_format("Processing error. %1", text));
    if (m_threads > 0) --m_threads;
    if (m_threads == 0) {
      for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        // Only requests have someone to answer. Chunk tasks stay queued, and a cache reader learns
        // of the failure through SetFailed.
        if ((*it)->target) {
          orphans.push_back(*it);
          it = m_tasks.erase(it);
        } else {
          ++it;
        }
      }
      text = m_errorText;
    }
  }
  if (orphans.empty()) return;
  const exc::runtime_exc_t failure("CNfsViDiskFast::Read error: %1", text);
  // Answered after the lock is released, because OnFailed runs the requester's code. A request
  // with several waiting pieces is told once for each piece.
  for (const auto& task : orphans) task->target->OnFailed(failure);
}

void CNfsTaskQueue::DropChunkTasks(std::uint64_t offset, bool all) {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if ((*it)->target) {
      ++it;
      continue;
    }
    // Stopping at the first chunk at or past the offset relies on chunk tasks being queued in
    // ascending order, which Move does after Reset has cleared the older ones.
    if (!all && (*it)->offset >= offset) break;
    it = m_tasks.erase(it);
  }
}

bool CNfsTaskQueue::Take(std::shared_ptr<CNfsTask>& task) {
  std::unique_lock<std::recursive_mutex> guard(m_lock);
  for (;;) {
    // Tested before the list, so a stop wins over tasks still waiting.
    if (m_stopping) return false;
    if (!m_tasks.empty()) {
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      // Each successful Take must be paired with one Finished, or the active count drifts.
      ++m_active;
      return true;
    }
    // A time-out simply waits again.
    m_work.wait_for(guard, std::chrono::milliseconds(kReaderWaitMs));
  }
}

void CNfsTaskQueue::Finished() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  --m_active;
}

void CNfsTaskQueue::Stop() {
  std::list<std::shared_ptr<CNfsTask>> waiting;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_stopping = true;
    // The list is emptied under the lock and answered outside it, so no thread can take a task
    // that is also being cancelled. Waiting chunk tasks are simply dropped.
    waiting.swap(m_tasks);
  }
  m_work.notify_all();
  const exc::runtime_exc_t cancelled(kReadCancelledText);
  for (const auto& task : waiting)
    if (task->target) task->target->OnFailed(cancelled);
}

void CNfsTaskQueue::SetThreadCount(std::uint32_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_threads = count;
}

std::uint64_t CNfsTaskQueue::GetWaitingCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_tasks.size();
}

std::int64_t CNfsTaskQueue::GetActiveCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_active;
}

// ---- synchronous task

void CNfsSyncTask::OnCompleted() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock so that the change cannot fall between Wait's test of the flag and its
    // sleep, which would lose the wake-up.
    m_done = true;
  }
  m_doneEvent.notify_all();
}

void CNfsSyncTask::OnFailed(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Several pieces of one read may fail; the first error is kept and the rest are ignored.
    if (m_failure) return;
    // A copy is stored because the caller's exception may be gone by the time Wait rethrows it on
    // another thread.
    m_failure = exc::clone_exception(error);
    m_done = true;
  }
  m_doneEvent.notify_all();
}

void CNfsSyncTask::Wait() {
  const std::uint64_t timeout = SyncTaskTimeoutMs();
  try {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_doneEvent.wait_for(guard, std::chrono::milliseconds(timeout), [this] { return m_done; }))
      throw exc::CTimeIsOutExc(timeout);
    if (m_failure) m_failure->rethrow();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete sync NFS task. Timeout: %1", timeout, e);
  }
}

// ---- chunks and cache

void CNfsChunk::SetState(std::int32_t newState) {
  // Leaving state 1 hands the chunk over: what the holder wrote to the number and data is visible
  // to whoever next wins the compare-exchange.
  const std::int32_t old = state.exchange(newState);
  if (old != 1) throw exc::runtime_exc_t("Invalid state of Nfs Chunk. New state: %1, Old state: %2", newState, old);
}

CNfsPreReadCache::CNfsPreReadCache(std::uint64_t fileSize, std::uint64_t cacheSize, std::uint64_t chunkSize,
                                   std::shared_ptr<CNfsTaskQueue> queue)
    : m_fileSize(fileSize),
      m_chunkSize(chunkSize),
      m_chunkCount(cacheSize / chunkSize),
      m_queue(std::move(queue)) {
  // Called only for its check: Move does its window arithmetic with the count in 32 bits.
  util::checked_cast<std::uint32_t>(m_chunkCount);
  m_chunks.reserve(m_chunkCount);
  // The chunks start empty, without buffers; Move allocates those when it first queues a slot.
  for (std::uint64_t i = 0; i < m_chunkCount; ++i) m_chunks.push_back(std::make_shared<CNfsChunk>());
}

bool CNfsPreReadCache::InWindow(std::uint64_t offset) const {
  // The window start counts chunks, not bytes. With start 2, four chunks of 65536 bytes cover
  // offsets 131072 to 393215.
  const std::uint64_t start = std::uint64_t{m_windowStart.load()} * m_chunkSize;
  return offset >= start && offset < start + m_chunkCount * m_chunkSize;
}

std::uint64_t CNfsPreReadCache::Read(std::uint64_t offset, std::uint64_t size, void* destination) {
  if (size == 0) return 0;
  // Past the end no chunk would ever hold a byte: the read would wait forever.
  if (offset > m_fileSize || size > m_fileSize - offset)
    throw exc::runtime_exc_t("Cannot read beyond the end of NFS file. Offset: %1, DataSize: %2, FileSize: %3",
                             offset, size, m_fileSize);
  const std::uint64_t windowByte = std::uint64_t{m_windowStart.load()} * m_chunkSize;
  if (!InWindow(offset)) {
    Reset(offset);
  } else if (offset > windowByte + m_chunkSize) {
    std::lock_guard<std::recursive_mutex> guard(m_queue->GetLock());
    m_queue->DropChunkTasks(offset / m_chunkSize * m_chunkSize, false);
  }
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint64_t done = 0;
  while (done < size) {
    // A read longer than the window leaves it on the way.
    if (!InWindow(offset + done)) Reset(offset + done);
    const std::uint64_t n = ReadChunk(offset + done, size - done, out + done);
    // Moves to the chunk just read, not past it, so that a following small read in the same chunk
    // still finds it in the window.
    Move(offset + done, false);
    done += n;
  }
  return size;
}

// The caller notes the signal count before trying the chunk. If a signal came in between, the
// counts already differ and this returns at once.
void CNfsPreReadCache::WaitForChunk(std::uint64_t seen) {
  std::unique_lock<std::mutex> guard(m_eventLock);
  // A time-out simply tries again.
  m_event.wait_for(guard, std::chrono::milliseconds(kReaderWaitMs), [&] { return m_signals != seen; });
}

std::uint64_t CNfsPreReadCache::ReadChunk(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination) {
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("NFS Cache: Read Offset: %1, Data: %2, Current Cache: %3", offset, size,
                                               m_windowStart.load()));
  const std::uint64_t number = offset / m_chunkSize;
  // Chunk numbers map onto slots by remainder: with 4 slots, chunk 6 lies in slot 2, where chunk 2
  // was before.
  CNfsChunk& chunk = *m_chunks[number % m_chunkCount];
  const std::uint64_t position = offset % m_chunkSize;
  // Copies no further than the end of the chunk, the request or the file, so Read has to loop.
  const std::uint64_t n = std::min({m_chunkSize - position, size, m_fileSize - offset});
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> guard(m_eventLock);
      // Must be taken before the state is tried; taken afterwards, a chunk completed in between
      // would go unnoticed until the next signal.
      seen = m_signals;
    }
    std::int32_t expected = 2;
    // Only a ready chunk can be taken, and state 1 keeps Move and CompleteTask from replacing its
    // buffer during the copy.
    if (chunk.state.compare_exchange_strong(expected, 1)) break;
    // Checked only when the chunk is not ready, so chunks already loaded can still be read after a
    // thread has failed.
    if (m_failed) m_queue->CheckError();
    if (m_queue->IsStopping()) throw exc::runtime_exc_t(kReadCancelledText);
    WaitForChunk(seen);
  }
  if (!chunk.data || chunk.chunkNumber != number) {
    // Copied before the release, since only the holder of state 1 may read the number.
    const std::uint32_t held = chunk.chunkNumber;
    chunk.SetState(2);
    throw exc::runtime_exc_t("Invalid buffer. Chunk num: %1, State: %2", held, 2);
  }
  std::memcpy(destination, chunk.data->data() + position, n);
  chunk.SetState(2);
  scope.finish_ok();
  return n;
}

// Spins without sleeping, as state 1 is held only for a copy or a few assignments. The caller must
// end its hold with SetState.
bool CNfsPreReadCache::AcquireChunk(std::uint64_t slot) {
  CNfsChunk& chunk = *m_chunks[slot];
  for (;;) {
    std::int32_t expected = 0;
    if (chunk.state.compare_exchange_strong(expected, 1)) return true;
    // A failed compare-exchange overwrites the expected value, so it is set anew for the second
    // try.
    expected = 2;
    if (chunk.state.compare_exchange_strong(expected, 1)) return false;
    if (m_failed) m_queue->CheckError();
    if (m_queue->IsStopping()) throw exc::runtime_exc_t(kReadCancelledText);
  }
}

// Advances the window to the chunk holding the offset and queues the chunks that enter it. With 4
// slots and a window of chunks 2 to 5, moving to chunk 4 queues 6 and 7 into slots 2 and 3, which
// held 2 and 3. A reset queues the entire window instead.
void CNfsPreReadCache::Move(std::uint64_t offset, bool reset) {
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("NFS Cache: Move Offset: %1, Current Cache: %2, Reset: %3 ", offset,
                                               m_windowStart.load(), reset ? 1 : 0));
  const auto first = util::checked_cast<std::uint32_t>(offset / m_chunkSize);
  const auto chunkCount = util::checked_cast<std::uint32_t>(m_chunkCount);
  // Without a reset the offset must not lie before the window, or this unsigned difference would
  // wrap; Read makes sure of it.
  const std::uint32_t count = reset ? chunkCount : first - m_windowStart.load();
  if (count == 0) {
    scope.finish_ok();
    return;
  }
  // Published before the slots are refilled, so threads finishing chunks that have left the window
  // discard them.
  const std::uint32_t old = m_windowStart.exchange(first);
  m_queue->GetLock().lock();
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto m = util::checked_cast<std::uint32_t>(reset ? std::uint64_t{i} + first
                                                             : std::uint64_t{i} + old + chunkCount);
      const std::uint64_t start = std::uint64_t{m} * m_chunkSize;
      // Near the end of the file fewer chunks are queued and the remaining slots keep what they
      // had.
      if (start >= m_fileSize) break;
      const std::uint64_t slot = m % m_chunkCount;
      AcquireChunk(slot);
      CNfsChunk& chunk = *m_chunks[slot];
      auto data = std::move(chunk.data);
      // The slot has no buffer if its chunk was never filled, because that buffer belongs to the
      // task. A fresh one keeps a late read of the old chunk from writing into the new one's data.
      if (!data) data = std::make_shared<std::vector<std::uint8_t>>(m_chunkSize);
      chunk.chunkNumber = m;
      // Released before its task is pushed; no thread can take that task until the queue's lock is
      // let go.
      chunk.SetState(0);
      m_queue->PushChunkRead(start, std::min(m_chunkSize, m_fileSize - start), data);
    }
  } catch (...) {
    // Tasks pushed before the failure are valid, so the threads are still woken for them.
    m_queue->UnlockAndSignal();
    throw;
  }
  m_queue->UnlockAndSignal();
  scope.finish_ok();
}

void CNfsPreReadCache::Reset(std::uint64_t offset) {
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("Resetting NFS Cache: Offset: %1, Current: %2 ", offset,
                                               std::uint64_t{m_windowStart.load()} * m_chunkSize));
  {
    std::lock_guard<std::recursive_mutex> guard(m_queue->GetLock());
    // Tasks already taken by a thread cannot be recalled; CompleteTask sorts them out by window
    // and chunk number.
    m_queue->DropChunkTasks(0, true);
  }
  Move(offset, true);
  scope.finish_ok();
}

void CNfsPreReadCache::CompleteTask(CNfsTask& task) {
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("NFS Cache: Completing task. Offset: %1. Current: %2 ", task.offset,
                                               m_windowStart.load()));
  if (!InWindow(task.offset)) {
    task.dataHolder.reset();
    scope.finish_ok();
    return;
  }
  const auto m = util::checked_cast<std::uint32_t>(task.offset / m_chunkSize);
  const bool wasEmpty = AcquireChunk(m % m_chunkCount);
  CNfsChunk& chunk = *m_chunks[m % m_chunkCount];
  auto holder = std::move(task.dataHolder);
  // The window may have moved since the test above and the slot been given to another chunk. Then
  // the data is discarded and the slot returns to the state it was found in.
  if (chunk.chunkNumber == m) {
    chunk.data = std::move(holder);
    chunk.SetState(2);
  } else {
    chunk.SetState(wasEmpty ? 0 : 2);
  }
  Signal();
  scope.finish_ok();
}

void CNfsPreReadCache::SetFailed() {
  // Set before the signal, so that a woken reader sees it when it tries again.
  m_failed = true;
  Signal();
}

void CNfsPreReadCache::Signal() {
  {
    std::lock_guard<std::mutex> guard(m_eventLock);
    ++m_signals;
  }
  m_event.notify_all();
}

// ---- the file

CNfsFileMultithreaded::CNfsFileMultithreaded(const CNfsViPath& location)
    : m_location(location), m_queue(std::make_shared<CNfsTaskQueue>()) {}

CNfsFileMultithreaded::~CNfsFileMultithreaded() {
  try {
    // A destructor must not let an exception out, so a failed stop is only logged.
    Stop();
  } catch (const std::exception& e) {
    logging::channels::nfs().error(exc::get_full_text(e));
  }
  m_cache.reset();
  m_threads.clear();
  m_queue.reset();
  m_file.reset();
}

void CNfsFileMultithreaded::Stop() {
  m_queue->Stop();
  // A reader waiting for a chunk sleeps on the cache's event, not the queue's, and needs its own
  // wake-up to see the stop.
  if (m_cache) m_cache->Signal();
  for (const auto& thread : m_threads) thread->join(-1);
}

void CNfsFileMultithreaded::Open(bool readOnly) {
  const char* access = readOnly ? "read" : "read/write";
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("Opening NFS file %1 for %2 with multithreading access",
                                               m_location.GetDescription(), access));
  try {
    const std::uint32_t threads = GetNfsOptions().NFSClientsThreadsNum;
    if (threads == 0) throw exc::runtime_exc_t("The number of NFS connections must be at least 1.");
    m_readOnly = readOnly;
    // This file serves sizes and writes; each reader thread opens another for itself.
    m_file = OpenNfsFile(m_location, readOnly);
    std::uint32_t readSize = 0;
    std::uint32_t writeSize = 0;
    m_file->GetPreferredSizes(readSize, writeSize);
    // A server that prefers 0 bytes would cut a request into no pieces.
    if (readSize == 0 || writeSize == 0)
      throw exc::runtime_exc_t("Invalid NFS preferred sizes. Read: %1, Write: %2", readSize, writeSize);
    m_preferredRead = std::max(readSize, kLeastReadPiece);
    m_preferredWrite = writeSize;
    if (readOnly) EnableCache();
    // Set before the first thread starts, since a thread that fails at once already lowers the
    // count.
    m_queue->SetThreadCount(threads);
    for (std::uint32_t i = 0; i < threads; ++i) {
      if (perf::IsPerfEventEnabled(kEvReadThreadStarting)) perf::LogPerfEvent(kEvReadThreadStarting);
      m_threads.push_back(std::make_shared<synch::thread_t>(&NfsFileReadThreadProc, this, "NfsFileReadThread"));
      if (perf::IsPerfEventEnabled(kEvReadThreadStarted)) perf::LogPerfEvent(kEvReadThreadStarted);
    }
    if (m_cache) m_cache->Reset(0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open NFS file %1 for %2 with multithreading access",
                            m_location.GetDescription(), access, e);
  }
  scope.finish_ok();
}

void CNfsFileMultithreaded::EnableCache() {
  // The shift turns mebibytes into bytes: 64 gives 67108864. With 0 no cache is made and Read goes
  // through SyncRead.
  const std::uint64_t cacheSize = static_cast<std::uint32_t>(GetNfsOptions().NfsReadCacheSizeMb2 << 20);
  if (cacheSize == 0) return;
  logging::channels::nfs().info(
      util::str_format("Enabling pre-read NFS cache. Offset: %1. Size: %2", 0, cacheSize));
  // A smaller cache would have a chunk count of 0, by which the slot calculation divides.
  if (cacheSize < m_preferredRead) {
    logging::channels::nfs().info(util::str_format(
        "The pre-read NFS cache of %1 bytes holds no chunk of %2 bytes: not used.", cacheSize, m_preferredRead));
    return;
  }
  const std::uint64_t fileSize = m_file->GetSize();
  m_cache = std::make_shared<CNfsPreReadCache>(fileSize, cacheSize, m_preferredRead, m_queue);
}

// Any error, in opening the connection or in a read, ends this thread for good; the remaining
// threads carry on with the queue.
void CNfsFileMultithreaded::ReaderLoop() {
  try {
    auto own = OpenNfsFile(m_location, m_readOnly);
    std::vector<std::uint8_t> buffer;
    std::shared_ptr<CNfsTask> task;
    while (m_queue->Take(task)) {
      try {
        if (task->target) {
          // Read apart from the caller's buffer: a request that failed or
          // timed out may have given it back already.
          buffer.resize(task->size);
          own->Read(task->offset, task->size, buffer.data());
          task->target->WithData([&] { std::memcpy(task->destination, buffer.data(), task->size); });
          task->target->OnCompleted();
        } else {
          // No copy is needed here, as the destination is the task's own buffer, which no caller
          // sees before CompleteTask.
          own->Read(task->offset, task->size, task->destination);
          if (m_cache) m_cache->CompleteTask(*task);
        }
      } catch (const std::exception& e) {
        if (task->target) task->target->OnFailed(e);
        m_queue->Finished();
        throw;
      }
      m_queue->Finished();
      // Lets go of the buffer and the target now; otherwise they would be held while Take waits
      // for the next task.
      task.reset();
    }
  } catch (const std::exception& e) {
    // The error text must be stored before the cache is woken, or its CheckError would find
    // nothing to throw.
    m_queue->Fail(e);
    if (m_cache) m_cache->SetFailed();
  }
}

void CNfsFileMultithreaded::QueueRequest(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination,
                                         const std::shared_ptr<CNfsAsyncBlock>& block) {
  m_queue->GetLock().lock();
  try {
    m_queue->CheckServed();
    for (std::uint64_t done = 0; done < size;) {
      // The cut must match PieceCount, from which the block's count comes: 150000 bytes by 65536
      // give pieces of 65536, 65536 and 18928, and PieceCount gives 3.
      const std::uint64_t piece = std::min<std::uint64_t>(m_preferredRead, size - done);
      m_queue->PushRead(offset + done, piece, destination + done, block);
      done += piece;
    }
  } catch (...) {
    m_queue->GetLock().unlock();
    throw;
  }
  m_queue->UnlockAndSignal();
}

void CNfsFileMultithreaded::SyncRead(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination) {
  if (size == 0) return;
  auto task = std::make_shared<CNfsSyncTask>();
  auto block = std::make_shared<CNfsAsyncBlock>(
      util::checked_cast<std::int32_t>(PieceCount(size, m_preferredRead)), task);
  QueueRequest(offset, size, destination, block);
  try {
    task->Wait();
  } catch (...) {
    // Pieces still queued or in flight must not write to the buffer after
    // the caller got it back.
    block->Abandon();
    throw;
  }
}

void CNfsFileMultithreaded::Read(std::uint64_t offset, std::uint64_t size, void* destination) {
  // Held for the whole read, so synchronous reads run one at a time and the cache has a single
  // reader moving its window.
  std::lock_guard<std::mutex> guard(m_lock);
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("Reading NFS file %1. Offset: %2, DataSize: %3",
                                               m_location.GetDescription(), offset, size));
  if (m_cache)
    m_cache->Read(offset, size, destination);
  else
    SyncRead(offset, size, static_cast<std::uint8_t*>(destination));
  scope.finish_ok();
}

// Holds the lock only while queueing and goes past the cache even when there is one. An error in
// queueing reaches the task through the block instead of being thrown.
void CNfsFileMultithreaded::ReadAsync(std::uint64_t offset, std::uint64_t size, void* destination,
                                      const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (size == 0) {
    task->OnCompleted();
    return;
  }
  auto block = std::make_shared<CNfsAsyncBlock>(
      util::checked_cast<std::int32_t>(PieceCount(size, m_preferredRead)), task);
  try {
    QueueRequest(offset, size, static_cast<std::uint8_t*>(destination), block);
  } catch (const std::exception& e) {
    block->OnFailed(e);
  }
}

void CNfsFileMultithreaded::WriteRange(std::uint64_t offset, std::uint64_t size, const void* source) {
  const auto* from = static_cast<const std::uint8_t*>(source);
  // Pieces go out one after another, so if one throws, those before it stay written.
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min<std::uint64_t>(m_preferredWrite, size - done);
    m_file->Write(offset + done, piece, from + done);
    done += piece;
  }
}

std::uint64_t CNfsFileMultithreaded::GetSize() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_file->GetSize();
}

std::shared_ptr<CNfsFileMultithreaded> MakeNfsFileMultithreaded(const CNfsViPath& location, bool readOnly) {
  auto file = std::make_shared<CNfsFileMultithreaded>(location);
  // If opening throws, the destructor stops and joins the threads already started.
  file->Open(readOnly);
  return file;
}

}  // namespace nfs
