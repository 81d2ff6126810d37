// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_disk_async_io.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/exc/rethrow.h"
#include "core/synch/term.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::vddk {
namespace {

// Follows asynchronous reads from queue to outcome. A task waits in the context's queue until its
// outcome arrives, either directly or through a submission that owns a private buffer; the outcome
// sets the task's done flag and then wakes the popping thread, which takes the oldest finished
// task. Success reaches the caller at once, while a failure is only stored and is delivered by the
// task's destructor. The context's mutex may be held while a task's mutex is taken, so task code
// must not call into the context under its own lock.
const logging::channel_t& AioLog() { return logging::channels::vdl(); }

}  // namespace

std::shared_ptr<synch::posix_event_t> CVddkAsyncIoEventPool::Take() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!events.empty()) {
      std::shared_ptr<synch::posix_event_t> event = std::move(events.back());
      events.pop_back();
      // A returned event may still be set by its last task, so it is cleared here and Give takes
      // events in either state.
      event->reset();
      return event;
    }
  }
  return std::make_shared<synch::posix_event_t>(false);
}

void CVddkAsyncIoEventPool::Give(std::shared_ptr<synch::posix_event_t> event) {
  std::lock_guard<std::mutex> lock(mutex);
  // A null or surplus event is dropped: with a capacity of 4 and 4 events held, a fifth is not
  // kept.
  if (event && events.size() < capacity) events.push_back(std::move(event));
}

std::size_t CVddkAsyncIoEventPool::Size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return events.size();
}

void CVddkAbandonedReads::Add(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  ++count;
  bytes += size;
}

void CVddkAbandonedReads::Remove(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  // Needs an earlier Add of the same size: both counters are unsigned and would wrap below zero,
  // leaving IsFull stuck at true.
  --count;
  bytes -= size;
}

bool CVddkAbandonedReads::IsFull() const {
  std::lock_guard<std::mutex> lock(mutex);
  // Either limit is enough, and reaching it counts as full: with max_count 2, the second read
  // given up closes the gate. Add itself refuses nothing, so callers have to ask first.
  return count >= max_count || bytes >= max_bytes;
}

std::size_t CVddkAbandonedReads::Count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return count;
}

std::uint64_t CVddkAbandonedReads::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex);
  return bytes;
}

void CVddkAbandonedReads::SetLimits(std::size_t count_limit, std::uint64_t bytes_limit) {
  std::lock_guard<std::mutex> lock(mutex);
  max_count = count_limit;
  max_bytes = bytes_limit;
}

std::shared_ptr<CVddkReadSubmission> CVddkReadSubmission::Create(std::shared_ptr<CVddkDiskAsyncIoTask> task,
                                                                 std::shared_ptr<CVddkAbandonedReads> abandoned_reads) {
  const std::uint64_t length = task->GetLength();
  // Matters where size_t is narrower than 64 bits: a cast length would yield a buffer smaller than
  // the read.
  if (length > std::numeric_limits<std::size_t>::max()) return nullptr;
  // With nothrow, lack of memory gives a null result instead of an exception. A read of length 0
  // still gets one byte.
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[std::max<std::size_t>(length, 1)]);
  if (!data) return nullptr;
  return std::make_shared<CVddkReadSubmission>(std::move(task), std::move(abandoned_reads), std::move(data));
}

CVddkReadSubmission::CVddkReadSubmission(std::shared_ptr<CVddkDiskAsyncIoTask> task,
                                         std::shared_ptr<CVddkAbandonedReads> abandoned_reads,
                                         std::unique_ptr<std::uint8_t[]> data)
    : task(std::move(task)), abandoned_reads(std::move(abandoned_reads)), data(std::move(data)) {
  // The parameter of the same name has been moved from and is null here, hence the explicit
  // member.
  this->task->Register(*this);
}

// Members outlive the destructor body, so the task is still there to be called. As each submission
// owns a reference to its task, the task cannot die before them and the raw pointers in `running`
// stay valid.
CVddkReadSubmission::~CVddkReadSubmission() { task->Unregister(*this); }

void CVddkReadSubmission::OnCompleted() { task->CompleteFrom(*this); }

void CVddkReadSubmission::OnFailed(const std::exception& error) { task->FailFrom(*this, error); }

// The pool is taken from the member because the parameter is already moved from; this relies on
// event_pool being declared before done_event.
CVddkDiskAsyncIoTask::CVddkDiskAsyncIoTask(std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer,
                                           std::shared_ptr<io::disk::IAsyncIoTask> caller_task,
                                           std::shared_ptr<CVddkAsyncIoEventPool> event_pool,
                                           std::shared_ptr<synch::wait_any_trigger_t> wake, std::uint64_t wake_id)
    : event_pool(std::move(event_pool)),
      done_event(this->event_pool->Take()),
      caller_task(std::move(caller_task)),
      offset(offset),
      length(length),
      buffer(buffer),
      wake(std::move(wake)),
      wake_id(wake_id) {}

CVddkDiskAsyncIoTask::~CVddkDiskAsyncIoTask() {
  try {
    // No lock is needed, as the last reference is gone. A task that never succeeded reports here:
    // its last stored failure, or a made-up error if no outcome ever came.
    if (!completed && caller_task) {
      if (failure) {
        caller_task->OnFailed(*failure);
      } else {
        const exc::runtime_exc_t error(util::str_format("VDDK async I/O task (offset: %1, length: %2) finalized "
                                                        "unexpectedly",
                                                        std::to_string(offset), std::to_string(length)));
        AioLog().error(error.what());
        caller_task->OnFailed(error);
      }
    }
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the process, so it stops here and the event
    // still goes back to the pool.
    AioLog().error_exc("Failed to finalize VDDK async I/O task.", e);
  }
  event_pool->Give(std::move(done_event));
}

// Called after `done` is set and the task's mutex is released. A popper that clears the wake
// trigger and then finds the task unfinished is therefore woken by this later Set.
void CVddkDiskAsyncIoTask::Signal() {
  done_event->set();
  if (wake) wake->Set(wake_id);
}

void CVddkDiskAsyncIoTask::OnCompleted() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A read given up by the watchdog and submitted again may still end late:
    // the caller hears only the first success.
    if (completed) return;
    // The failure of an earlier attempt no longer counts; failure_count keeps its value.
    failure.reset();
    completed = true;
    done = true;
  }
  // Called outside the lock, so the caller's code may query this task without a deadlock.
  caller_task->OnCompleted();
  Signal();
}

void CVddkDiskAsyncIoTask::FailLocked(const std::exception& error) {
  // A copy is kept because the error may be gone by the time GetError or the destructor needs it.
  failure = synch::clone_for_port(error);
  ++failure_count;
  done = true;
}

void CVddkDiskAsyncIoTask::OnFailed(const std::exception& error) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (completed) return;
    FailLocked(error);
  }
  Signal();
}

void CVddkDiskAsyncIoTask::Escape(const std::exception& error) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (completed) return;
    // Null excepts nobody. Flag and failure change under one lock, so a late failure of a
    // submission given up here cannot replace this one; its late success still counts.
    AbandonLocked(nullptr);
    FailLocked(error);
  }
  Signal();
}

void CVddkDiskAsyncIoTask::AbandonLocked(const CVddkReadSubmission* except) {
  for (CVddkReadSubmission* submission : running) {
    // The flag keeps a submission from being counted twice when a task is escaped more than once,
    // so the single Remove in Unregister balances it.
    if (submission == except || submission->abandoned) continue;
    submission->abandoned = true;
    submission->abandoned_reads->Add(length);
  }
}

void CVddkDiskAsyncIoTask::Register(CVddkReadSubmission& submission) {
  std::lock_guard<std::mutex> lock(mutex);
  running.push_back(&submission);
}

void CVddkDiskAsyncIoTask::Unregister(CVddkReadSubmission& submission) {
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Finds nothing if CompleteFrom or FailFrom has already taken the submission out.
    running.erase(std::remove(running.begin(), running.end(), &submission), running.end());
    abandoned = submission.abandoned;
  }
  // Its buffer goes now.
  if (abandoned) submission.abandoned_reads->Remove(length);
}

void CVddkDiskAsyncIoTask::CompleteFrom(CVddkReadSubmission& submission) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(std::remove(running.begin(), running.end(), &submission), running.end());
    // The caller may already use its buffer again.
    if (completed) return;
    // Copied under the lock, so of two submissions ending together only one writes; the other then
    // sees `completed`. It also precedes the callback, so the caller finds its data in place.
    if (buffer && length) std::memcpy(buffer, submission.GetBuffer(), static_cast<std::size_t>(length));
    failure.reset();
    completed = true;
    done = true;
    // The other submissions still own buffers being filled. Example: a read is escaped and
    // submitted again, then the old one succeeds first; its bytes are used and the newer one is
    // counted as given up.
    AbandonLocked(&submission);
  }
  caller_task->OnCompleted();
  Signal();
}

void CVddkDiskAsyncIoTask::FailFrom(CVddkReadSubmission& submission, const std::exception& error) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(std::remove(running.begin(), running.end(), &submission), running.end());
    // A submission given up has no say in the outcome any more.
    if (completed || submission.abandoned) return;
    FailLocked(error);
  }
  Signal();
}

bool CVddkDiskAsyncIoTask::IsDone() const {
  std::lock_guard<std::mutex> lock(mutex);
  return done;
}

bool CVddkDiskAsyncIoTask::IsCompleted() const {
  std::lock_guard<std::mutex> lock(mutex);
  return completed;
}

bool CVddkDiskAsyncIoTask::HasFailure() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failure != nullptr;
}

std::shared_ptr<exc::exc_base_t> CVddkDiskAsyncIoTask::GetError() const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!failure) throw exc::runtime_exc_t("VDDK async I/O task error is not initialized");
  return failure;
}

std::int32_t CVddkDiskAsyncIoTask::GetFailureCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failure_count;
}

void CVddkDiskAsyncIoCtx::CAsyncTaskEscapeTrigger::notify(bool state) {
  if (!state) return;
  vddk_async_task_ptr_t held;
  {
    std::lock_guard<std::mutex> lock(mutex);
    held = task;
  }
  // Runs on a local reference and without the trigger's mutex, so Release, called under the
  // context's mutex, need not wait for Escape.
  if (held) held->Escape(std::runtime_error("Stopping unfinished task to escape async I/O loop."));
}

// Afterwards a trigger still held by a port neither fails the task nor keeps it alive.
void CVddkDiskAsyncIoCtx::CAsyncTaskEscapeTrigger::Release() {
  std::lock_guard<std::mutex> lock(mutex);
  task.reset();
}

// The 3 covers the trigger ids kTaskDone, kTaskAdded and kStop, 0 to 2.
CVddkDiskAsyncIoCtx::CVddkDiskAsyncIoCtx()
    : wake(std::make_shared<synch::wait_any_trigger_t>(3)),
      completion_port(std::make_shared<synch::completion_port_t>()) {}

CVddkDiskAsyncIoCtx::~CVddkDiskAsyncIoCtx() {
  std::lock_guard<std::mutex> lock(mutex);
  for (const vddk_async_task_ptr_t& task : pending) {
    AioLog().warning(util::str_format("VDDK async I/O task was not finalized properly. Task offset: %1, data length: %2",
                                   std::to_string(task->GetOffset()), std::to_string(task->GetLength())));
  }
  for (auto& [task, trigger] : subscriptions) trigger->Release();
  subscriptions.clear();
  // A task losing its last reference here reports to its caller while the mutex is held, so that
  // callback must not call into this context.
  pending.clear();
}

void CVddkDiskAsyncIoCtx::SubscribeLocked(const vddk_async_task_ptr_t& task) {
  // One trigger per task; the raw key stays valid because the queue and the trigger both hold the
  // task.
  if (subscriptions.count(task.get())) return;
  auto trigger = std::make_shared<CAsyncTaskEscapeTrigger>(task);
  completion_port->subscribe_failed(trigger);
  subscriptions.emplace(task.get(), std::move(trigger));
}

void CVddkDiskAsyncIoCtx::AddTask(const vddk_async_task_ptr_t& task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(task);
    SubscribeLocked(task);
  }
  // Wakes a waiting popper to look again, since the new task may already be done.
  wake->Set(kTaskAdded);
}

std::shared_ptr<synch::completion_port_t> CVddkDiskAsyncIoCtx::RenewCompletionPort() {
  std::lock_guard<std::mutex> lock(mutex);
  // The order matters: old triggers let go first so the old port can no longer fail these tasks,
  // the map is emptied because SubscribeLocked skips known tasks, and the new port must exist
  // before they subscribe to it.
  for (auto& [task, trigger] : subscriptions) trigger->Release();
  subscriptions.clear();
  completion_port = std::make_shared<synch::completion_port_t>();
  for (const vddk_async_task_ptr_t& task : pending) SubscribeLocked(task);
  return completion_port;
}

std::size_t CVddkDiskAsyncIoCtx::CountPending() const {
  std::lock_guard<std::mutex> lock(mutex);
  return pending.size();
}

std::vector<vddk_async_task_ptr_t> CVddkDiskAsyncIoCtx::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [task, trigger] : subscriptions) trigger->Release();
  subscriptions.clear();
  // The references move to the caller, so tasks dropped later report outside this lock.
  std::vector<vddk_async_task_ptr_t> all(pending.begin(), pending.end());
  pending.clear();
  return all;
}

void CVddkDiskAsyncIoCtx::Stop() { wake->Set(kStop); }

// Takes the mutex itself, despite the name. Without `wait` only an empty queue returns at once;
// queued but unfinished tasks are still waited for.
vddk_async_task_ptr_t CVddkDiskAsyncIoCtx::PopNextTaskLocked(bool wait) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!wait && pending.empty()) return nullptr;
      // Cleared before the queue is looked at: an outcome after the look sets them again.
      wake->Clear(kTaskDone);
      wake->Clear(kTaskAdded);
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        // An unfinished older task does not block a newer one: with A running and B done, B is
        // returned.
        if (!(*it)->IsDone()) continue;
        vddk_async_task_ptr_t task = std::move(*it);
        pending.erase(it);
        const auto subscription = subscriptions.find(task.get());
        if (subscription != subscriptions.end()) {
          subscription->second->Release();
          subscriptions.erase(subscription);
        }
        return task;
      }
      // Checked after the scan, so finished tasks are still handed out after Stop. This trigger is
      // not cleared here, so later calls throw too.
      if (wake->Get(kStop)) throw exc::term_exc_t();
    }
    // Waits with the mutex released, or AddTask could not get in.
    if (!wake->WaitAny(wait_timeout_ms)) throw exc::runtime_exc_t("Failed to wait for async VDDK I/O requests");
  }
}

vddk_async_task_ptr_t CVddkDiskAsyncIoCtx::PopNextTask(bool wait) {
  try {
    return PopNextTaskLocked(wait);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to pop next VDDK async I/O task", e);
  }
}

}  // namespace disklib::vddk
