// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "io/disk/async_io_task.h"

namespace disklib::async {

// The state one asynchronous read shares with its sub-reads: the caller's
// task hears exactly once, Completed when every sub-read finished and the
// submitter said no more will come, Failed with the first sub-read's
// failure, or, when the last owner lets go of an unfinished context, Failed
// with "Read aggregation context was destroyed without finalization".
// Every change runs under a recursive lock that is held while the caller's
// task runs, so the task runs on the thread that finished the read (or that
// ended the submission) and must not wait for another thread that needs
// the same context.
class CReadAggregationCtx {
 public:
  explicit CReadAggregationCtx(std::shared_ptr<io::disk::IAsyncIoTask> parent);
  ~CReadAggregationCtx();
  CReadAggregationCtx(const CReadAggregationCtx&) = delete;
  CReadAggregationCtx& operator=(const CReadAggregationCtx&) = delete;

  // The identifier of a new pending sub-read; refused once the submission ended.
  std::uint64_t RegisterSubTask();
  void FinishSubmission();
  // Never throw: what goes wrong is logged, and a sub-read that cannot be
  // accounted for fails the read.
  void OnSubTaskCompleted(std::uint64_t identifier) noexcept;
  void OnSubTaskFailed(std::uint64_t identifier, const std::exception& error) noexcept;

 private:
  // Under the lock.
  void TryFinalize();

  std::recursive_mutex m_lock;
  bool m_submitted = false;
  std::vector<std::uint8_t> m_done;
  bool m_signalled = false;
  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
};

// The completion object of one sub-read.
class CReadSubTask : public io::disk::IAsyncIoTask {
 public:
  CReadSubTask(std::shared_ptr<CReadAggregationCtx> context, std::uint64_t identifier);

  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;
  std::uint64_t GetIdentifier() const { return m_identifier; }

 private:
  std::shared_ptr<CReadAggregationCtx> m_context;
  std::uint64_t m_identifier;
};

// What the submitter of a split read holds while it starts the pieces: one
// AddSubTask per piece, its result the task of that piece's read, then
// FinishSubmission once. Pieces may finish at any time, also before the next
// AddSubTask.
class CReadAggregator {
 public:
  // An empty parent is refused.
  explicit CReadAggregator(std::shared_ptr<io::disk::IAsyncIoTask> parent);

  std::shared_ptr<CReadSubTask> AddSubTask();
  // Completes the parent at once when every piece finished already (also
  // when there are none). A failure of the parent's Completed reaches the
  // caller.
  void FinishSubmission();

 private:
  std::shared_ptr<CReadAggregationCtx> m_context;
};

}  // namespace disklib::async
