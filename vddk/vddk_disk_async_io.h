// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/completion_port.h"
#include "core/synch/event.h"
#include "core/synch/trigger.h"
#include "core/synch/wait_any_trigger.h"
#include "io/disk/async_io_task.h"

// The asynchronous reads of one VDDK disk: each read in flight is a task in
// the disk's context; the disk's dispatch thread takes the finished ones and
// mends the failed ones by reconnecting and submitting them again.
namespace disklib::vddk {

// Events for the tasks, kept for reuse up to the disk's queue depth.
class CVddkAsyncIoEventPool {
 public:
  explicit CVddkAsyncIoEventPool(std::uint64_t capacity) : capacity(capacity) {}

  // Not signalled.
  std::shared_ptr<synch::posix_event_t> Take();
  // Kept while the pool holds fewer than its capacity.
  void Give(std::shared_ptr<synch::posix_event_t> event);
  std::size_t Size() const;

 private:
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<synch::posix_event_t>> events;
  const std::uint64_t capacity;
};

// Reads given up by a recovery whose own buffers the library still fills: a
// read hung in the library keeps its buffer until it ends, so their number
// and bytes are capped.
class CVddkAbandonedReads {
 public:
  CVddkAbandonedReads(std::size_t max_count, std::uint64_t max_bytes) : max_count(max_count), max_bytes(max_bytes) {}

  void Add(std::uint64_t bytes);
  void Remove(std::uint64_t bytes);
  // At the cap no read gets a buffer of its own.
  bool IsFull() const;
  std::size_t Count() const;
  std::uint64_t Bytes() const;
  void SetLimits(std::size_t count, std::uint64_t bytes);

 private:
  mutable std::mutex mutex;
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  std::size_t max_count;
  std::uint64_t max_bytes;
};

class CVddkDiskAsyncIoTask;

// One submission of a read into a buffer of its own, for a disk whose
// watchdog may give a read up while the library still fills it. The library
// holds it until it ends; only the first success of a task reaches the
// caller's buffer, and a late end touches nothing but its own buffer.
class CVddkReadSubmission : public io::disk::IAsyncIoTask {
 public:
  // Empty when the buffer cannot be had.
  static std::shared_ptr<CVddkReadSubmission> Create(std::shared_ptr<CVddkDiskAsyncIoTask> task,
                                                     std::shared_ptr<CVddkAbandonedReads> abandoned_reads);
  CVddkReadSubmission(std::shared_ptr<CVddkDiskAsyncIoTask> task,
                      std::shared_ptr<CVddkAbandonedReads> abandoned_reads, std::unique_ptr<std::uint8_t[]> data);
  ~CVddkReadSubmission() override;
  CVddkReadSubmission(const CVddkReadSubmission&) = delete;
  CVddkReadSubmission& operator=(const CVddkReadSubmission&) = delete;

  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;
  std::uint8_t* GetBuffer() const { return data.get(); }

 private:
  friend class CVddkDiskAsyncIoTask;

  const std::shared_ptr<CVddkDiskAsyncIoTask> task;
  const std::shared_ptr<CVddkAbandonedReads> abandoned_reads;
  const std::unique_ptr<std::uint8_t[]> data;
  // Under the task's mutex.
  bool abandoned = false;
};

// One read in flight. The caller's task hears exactly once: Completed as soon
// as a read succeeds, Failed when the last reference to a task that never
// succeeded goes away. Completed and Failed may come from any thread.
class CVddkDiskAsyncIoTask : public io::disk::IAsyncIoTask {
 public:
  // `wake` hears every outcome, so the dispatch thread's wait ends.
  CVddkDiskAsyncIoTask(std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer,
                       std::shared_ptr<io::disk::IAsyncIoTask> caller_task,
                       std::shared_ptr<CVddkAsyncIoEventPool> event_pool,
                       std::shared_ptr<synch::wait_any_trigger_t> wake, std::uint64_t wake_id);
  ~CVddkDiskAsyncIoTask() override;

  void OnCompleted() override;
  // Keeps the last failure; the caller hears of it only at release.
  void OnFailed(const std::exception& error) override;
  // The watchdog's failure: the submissions still running are given up.
  void Escape(const std::exception& error);

  bool IsDone() const;
  bool IsCompleted() const;
  bool HasFailure() const;
  // "VDDK async I/O task error is not initialized" when there is none.
  std::shared_ptr<exc::exc_base_t> GetError() const;
  std::int32_t GetFailureCount() const;

  std::uint64_t GetOffset() const { return offset; }
  std::uint64_t GetLength() const { return length; }
  std::uint8_t* GetBuffer() const { return buffer; }

 private:
  friend class CVddkReadSubmission;

  void Signal();
  // Each under `mutex`.
  void FailLocked(const std::exception& error);
  void AbandonLocked(const CVddkReadSubmission* except);
  // The outcomes of a submission of this task.
  void CompleteFrom(CVddkReadSubmission& submission);
  void FailFrom(CVddkReadSubmission& submission, const std::exception& error);
  void Register(CVddkReadSubmission& submission);
  void Unregister(CVddkReadSubmission& submission);

  const std::shared_ptr<CVddkAsyncIoEventPool> event_pool;
  std::shared_ptr<synch::posix_event_t> done_event;
  const std::shared_ptr<io::disk::IAsyncIoTask> caller_task;
  mutable std::mutex mutex;
  std::shared_ptr<exc::exc_base_t> failure;
  const std::uint64_t offset;
  const std::uint64_t length;
  std::uint8_t* const buffer;
  std::int32_t failure_count = 0;
  bool completed = false;
  bool done = false;
  // Submissions into buffers of their own that the library has not ended.
  std::vector<CVddkReadSubmission*> running;
  const std::shared_ptr<synch::wait_any_trigger_t> wake;
  const std::uint64_t wake_id;
};

using vddk_async_task_ptr_t = std::shared_ptr<CVddkDiskAsyncIoTask>;

// The reads in flight of one disk, oldest first. Only the dispatch thread
// pops; any thread adds.
class CVddkDiskAsyncIoCtx {
 public:
  // Triggers of `wake`.
  static constexpr std::uint64_t kTaskDone = 0;
  static constexpr std::uint64_t kTaskAdded = 1;
  static constexpr std::uint64_t kStop = 2;

  CVddkDiskAsyncIoCtx();
  // Warns of every task still queued.
  ~CVddkDiskAsyncIoCtx();
  CVddkDiskAsyncIoCtx(const CVddkDiskAsyncIoCtx&) = delete;
  CVddkDiskAsyncIoCtx& operator=(const CVddkDiskAsyncIoCtx&) = delete;

  // What a task of this context signals when it finishes.
  const std::shared_ptr<synch::wait_any_trigger_t>& GetWake() const { return wake; }

  void AddTask(const vddk_async_task_ptr_t& task);
  // The oldest finished task. Without `wait`, empty once nothing is queued;
  // with it, waits for one. exc::term_exc_t once stopped and nothing
  // finished is queued.
  vddk_async_task_ptr_t PopNextTask(bool wait);
  void Stop();
  // A fresh port over every queued task, for the watchdog of one recovery:
  // a port once failed stays failed.
  std::shared_ptr<synch::completion_port_t> RenewCompletionPort();
  std::size_t CountPending() const;
  // Empties the queue: once the dispatch cycle has ended nobody waits for these.
  std::vector<vddk_async_task_ptr_t> TakeAll();
  // For tests: the longest wait of PopNextTask.
  void SetWaitTimeoutMs(std::int32_t ms) { wait_timeout_ms = ms; }

  // Fails its task with "Stopping unfinished task to escape async I/O loop."
  // when the port fails; released once the task leaves the queue.
  class CAsyncTaskEscapeTrigger : public synch::trigger_sink_t {
   public:
    explicit CAsyncTaskEscapeTrigger(vddk_async_task_ptr_t task) : task(std::move(task)) {}
    void notify(bool state) override;
    void Release();

   private:
    std::mutex mutex;
    vddk_async_task_ptr_t task;
  };

 private:
  vddk_async_task_ptr_t PopNextTaskLocked(bool wait);
  // Under `mutex`.
  void SubscribeLocked(const vddk_async_task_ptr_t& task);

  mutable std::mutex mutex;
  std::deque<vddk_async_task_ptr_t> pending;
  const std::shared_ptr<synch::wait_any_trigger_t> wake;
  std::int32_t wait_timeout_ms = 1814400000;
  std::shared_ptr<synch::completion_port_t> completion_port;
  std::map<const CVddkDiskAsyncIoTask*, std::shared_ptr<CAsyncTaskEscapeTrigger>> subscriptions;
};

}  // namespace disklib::vddk
