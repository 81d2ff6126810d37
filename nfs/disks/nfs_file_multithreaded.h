// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/disk/async_io_task.h"
#include "nfs/nfs_path.h"

namespace exc {
class exc_base_t;
}
namespace synch {
class thread_t;
}

// One file of an NFS version 3 export read by a small pool of threads, each
// on a connection of its own, fed from one queue of read tasks; for a
// read-only file optionally a ring of chunks the threads keep filling ahead
// of a sequential reader. Writes go, in pieces, through one shared file.
namespace nfs {

class CNfsAsyncBlock;
class CNfsFile;
class CNfsPreReadCache;

inline constexpr std::int32_t kNfsTaskRead = 0;

// One read. A task of Read or ReadAsync answers its target (and copies into
// the caller's buffer only through it, so that an abandoned request is never
// written to); a chunk task of the cache reads into its data holder.
struct CNfsTask {
  std::int32_t type = kNfsTaskRead;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint8_t* destination = nullptr;
  std::shared_ptr<std::vector<std::uint8_t>> dataHolder;
  std::shared_ptr<CNfsAsyncBlock> target;
};

// Shared by the file, its threads and its cache. The mutex is recursive: a
// caller that holds it while spinning for a chunk may have to read the error text.
class CNfsTaskQueue {
 public:
  std::recursive_mutex& GetLock() { return m_lock; }
  // The caller holds the lock.
  void PushRead(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination,
                const std::shared_ptr<CNfsAsyncBlock>& target);
  // "Invalid NFS buffer size. requested: %1, allocated: %2" for a holder smaller than size.
  void PushChunkRead(std::uint64_t offset, std::uint64_t size, const std::shared_ptr<std::vector<std::uint8_t>>& data);
  // Lets the lock go and wakes the threads.
  void UnlockAndSignal();

  // "CNfsViDiskFast::Read error: %1" once a thread has failed.
  void CheckError();
  // After the last thread has failed, "CNfsViDiskFast::Read error: %1" too:
  // nothing would ever serve a new request. The caller holds the lock.
  void CheckServed();
  // A thread's failure: its text appended to the error text and logged. The
  // last thread's failure answers every waiting request, which would
  // otherwise wait forever.
  void Fail(const std::exception& error);

  // Chunk tasks waiting (not yet taken) below `offset` from the front, and
  // all of them for `all`; requests of callers stay. The caller holds the lock.
  void DropChunkTasks(std::uint64_t offset, bool all);

  // The thread loop's side. False once the queue stops.
  bool Take(std::shared_ptr<CNfsTask>& task);
  void Finished();
  // Sets the stopping flag, answers every waiting request with "Operation
  // NFS Read was cancelled" and wakes the threads.
  void Stop();
  bool IsStopping() const { return m_stopping.load(); }
  void SetThreadCount(std::uint32_t count);

  std::uint64_t GetWaitingCount();
  std::int64_t GetActiveCount();

 private:
  std::recursive_mutex m_lock;
  std::condition_variable_any m_work;
  std::atomic<bool> m_stopping{false};
  std::list<std::shared_ptr<CNfsTask>> m_tasks;
  std::int64_t m_active = 0;
  std::uint32_t m_threads = 0;
  std::string m_errorText;
};

// The caller's side of a synchronous read: done once every piece is in or
// the first one failed.
class CNfsSyncTask : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;
  // NfsSyncTaskTimeoutSec, read the first time any synchronous task waits.
  // A time-out throws exc::CTimeIsOutExc; a stored failure is rethrown.
  void Wait();

 private:
  std::mutex m_lock;
  std::condition_variable m_doneEvent;
  bool m_done = false;
  std::shared_ptr<exc::exc_base_t> m_failure;
};

// One slot of the ring. State 0: loading or empty; 1: held by exactly one
// party; 2: ready. The holder of state 1 owns the chunk number and the data.
struct CNfsChunk {
  std::atomic<std::int32_t> state{0};
  std::uint32_t chunkNumber = 0;
  std::shared_ptr<std::vector<std::uint8_t>> data;

  // "Invalid state of Nfs Chunk. New state: %1, Old state: %2" unless it was 1.
  void SetState(std::int32_t newState);
};

class CNfsPreReadCache {
 public:
  // Chunk count = cacheSize / chunkSize, at least 1 (the caller checks).
  CNfsPreReadCache(std::uint64_t fileSize, std::uint64_t cacheSize, std::uint64_t chunkSize,
                   std::shared_ptr<CNfsTaskQueue> queue);

  // Within the file; a read reaching past its end fails before anything is read.
  std::uint64_t Read(std::uint64_t offset, std::uint64_t size, void* destination);
  void Reset(std::uint64_t offset);
  void Move(std::uint64_t offset, bool reset);
  std::uint64_t ReadChunk(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination);
  // Whether the slot was empty (else it was ready).
  bool AcquireChunk(std::uint64_t slot);
  // On a reader thread, with the task's data read.
  void CompleteTask(CNfsTask& task);
  // A reader thread failed, or the file stops.
  void SetFailed();
  void Signal();

  std::uint64_t GetChunkCount() const { return m_chunkCount; }
  std::uint64_t GetChunkSize() const { return m_chunkSize; }
  std::uint32_t GetWindowStart() const { return m_windowStart.load(); }

 private:
  bool InWindow(std::uint64_t offset) const;
  void WaitForChunk(std::uint64_t seen);

  std::uint64_t m_fileSize;
  std::uint64_t m_chunkSize;
  std::uint64_t m_chunkCount;
  std::atomic<std::uint32_t> m_windowStart{0};
  std::vector<std::shared_ptr<CNfsChunk>> m_chunks;
  std::shared_ptr<CNfsTaskQueue> m_queue;
  std::atomic<bool> m_failed{false};
  // The chunk event: a count of signals, so that one given between a failed
  // try and the wait is not lost.
  std::mutex m_eventLock;
  std::condition_variable m_event;
  std::uint64_t m_signals = 0;
};

class CNfsFileMultithreaded {
 public:
  explicit CNfsFileMultithreaded(const CNfsViPath& location);
  // Stops the threads and waits for them.
  ~CNfsFileMultithreaded();
  CNfsFileMultithreaded(const CNfsFileMultithreaded&) = delete;
  CNfsFileMultithreaded& operator=(const CNfsFileMultithreaded&) = delete;

  // NFSClientsThreadsNum 0 fails with "The number of NFS connections must be at least 1.".
  void Open(bool readOnly);
  void Read(std::uint64_t offset, std::uint64_t size, void* destination);
  // The task hears the outcome once; a read of 0 bytes completes it at once.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* destination,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task);
  // The caller holds GetLock().
  void WriteRange(std::uint64_t offset, std::uint64_t size, const void* source);
  std::uint64_t GetSize();
  // Waiting reads fail with "Operation NFS Read was cancelled"; returns once
  // every thread has ended. The destructor does it too.
  void Stop();

  std::mutex& GetLock() { return m_lock; }
  const std::shared_ptr<CNfsFile>& GetFile() const { return m_file; }
  const CNfsViPath& GetLocation() const { return m_location; }
  std::uint32_t GetPreferredReadSize() const { return m_preferredRead; }
  std::uint32_t GetPreferredWriteSize() const { return m_preferredWrite; }
  const std::shared_ptr<CNfsPreReadCache>& GetCache() const { return m_cache; }
  const std::shared_ptr<CNfsTaskQueue>& GetQueue() const { return m_queue; }

  // The thread procedure's body.
  void ReaderLoop();

 private:
  void SyncRead(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination);
  void QueueRequest(std::uint64_t offset, std::uint64_t size, std::uint8_t* destination,
                    const std::shared_ptr<CNfsAsyncBlock>& block);
  // Made before the threads start, filled after.
  void EnableCache();

  std::mutex m_lock;
  bool m_readOnly = true;
  CNfsViPath m_location;
  std::shared_ptr<CNfsFile> m_file;
  std::shared_ptr<CNfsTaskQueue> m_queue;
  std::vector<std::shared_ptr<synch::thread_t>> m_threads;
  std::shared_ptr<CNfsPreReadCache> m_cache;
  std::uint32_t m_preferredRead = 65536;
  std::uint32_t m_preferredWrite = 65536;
};

std::shared_ptr<CNfsFileMultithreaded> MakeNfsFileMultithreaded(const CNfsViPath& location, bool readOnly);

}  // namespace nfs
