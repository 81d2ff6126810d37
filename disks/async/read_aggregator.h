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
// task hears exactly once, and only when every registered sub-read finished
// and the submitter said no more will come (a sub-read still running may
// write into the caller's buffer, which the caller may reuse once told):
// Completed when all succeeded, Failed with the first failure otherwise.
// When the last owner lets go of an unfinished context, the caller hears
// Failed with that first failure, or with "Read aggregation context was
// destroyed without finalization" when there was none. No sub-read is
// registered once a failure is known.
// Every change runs under a recursive lock that is held while the caller's
// task runs, so the task runs on the thread that finished the read (or that
// ended the submission) and must not wait for another thread that needs
// the same context.
// The texts a context writes: each kind of split read names its own.
struct aggregation_texts_t {
  const char* nullParent;
  const char* destroyedUnfinished;
  const char* addAfterSubmission;
  const char* addAfterFailure;
  const char* alreadySignalled;
  const char* notifyFailed;
  const char* identifierTooLarge;
  const char* completionFailed;
};
extern const aggregation_texts_t kReadAggregationTexts;

class CReadAggregationCtx {
 public:
  // The texts must outlive the context (a static table).
  explicit CReadAggregationCtx(std::shared_ptr<io::disk::IAsyncIoTask> parent,
                               const aggregation_texts_t& texts = kReadAggregationTexts);
  ~CReadAggregationCtx();
  CReadAggregationCtx(const CReadAggregationCtx&) = delete;
  CReadAggregationCtx& operator=(const CReadAggregationCtx&) = delete;

  // The identifier of a new pending sub-read; refused once the submission
  // ended or a failure is known.
  std::uint64_t RegisterSubTask();
  void FinishSubmission();
  // Ends the submission with a failure of the submitter's own; the caller
  // hears the first failure once the registered sub-reads finished.
  void FailSubmission(const std::exception& error) noexcept;
  bool HasFailed();
  // Never throw: what goes wrong is logged, and a sub-read that cannot be
  // accounted for fails the read.
  void OnSubTaskCompleted(std::uint64_t identifier) noexcept;
  void OnSubTaskFailed(std::uint64_t identifier, const std::exception& error) noexcept;

 private:
  // Under the lock.
  bool AllDone() const;
  void TryFinalize();
  void RecordFailure(const std::exception& error);
  void SignalFailure(const std::exception& error) noexcept;
  void LogQuietly(const char* text, const std::exception& error) const noexcept;

  const aggregation_texts_t& m_texts;
  std::recursive_mutex m_lock;
  bool m_submitted = false;
  std::vector<std::uint8_t> m_done;
  bool m_signalled = false;
  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
  // A copy of the first failure, kept until the caller can be told.
  std::shared_ptr<const std::exception> m_failure;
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

  // Refused once a piece failed: check HasFailed before starting one.
  std::shared_ptr<CReadSubTask> AddSubTask();
  // Tells the parent at once when every piece finished already (also when
  // there are none). A failure of the parent's Completed reaches the caller.
  void FinishSubmission();
  // In place of FinishSubmission when starting a piece went wrong.
  void FailSubmission(const std::exception& error) noexcept;
  // True once a piece failed: the submitter starts no further piece.
  bool HasFailed();

 private:
  std::shared_ptr<CReadAggregationCtx> m_context;
};

}  // namespace disklib::async
