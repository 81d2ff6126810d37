// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "io/disk/async_io_task.h"

namespace disklib::vmfs_san::async {

// The state one asynchronous read of the SAN disk shares with its device
// reads: the caller's task hears exactly once, when every registered device
// read finished and the submitter said no more will come, Completed when all
// succeeded, Failed with the first failure otherwise. A submission that
// fails part-way is told only after the device reads it started finished,
// since those still write into the caller's buffer. Released without having
// told its caller, it tells Failed ("VMFS read aggregator finalized
// unexpectedly." when nothing failed). Every change runs under a recursive
// lock held while the caller's task runs.
class CVmfsAsyncReadAggregationCtx {
 public:
  explicit CVmfsAsyncReadAggregationCtx(std::shared_ptr<io::disk::IAsyncIoTask> parent);
  ~CVmfsAsyncReadAggregationCtx();
  CVmfsAsyncReadAggregationCtx(const CVmfsAsyncReadAggregationCtx&) = delete;
  CVmfsAsyncReadAggregationCtx& operator=(const CVmfsAsyncReadAggregationCtx&) = delete;

  std::uint64_t RegisterSubTask();
  void FinishSubmission();
  void FailSubmission(const std::exception& error) noexcept;
  bool HasFailed();
  void OnSubTaskCompleted(std::uint64_t identifier) noexcept;
  void OnSubTaskFailed(std::uint64_t identifier, const std::exception& error) noexcept;

 private:
  bool AllDone() const;
  void TryFinalize();
  void RecordFailure(const std::exception& error);
  void SignalFailure(const std::exception& error) noexcept;

  std::recursive_mutex m_lock;
  bool m_submitted = false;
  std::vector<std::uint8_t> m_done;
  bool m_signalled = false;
  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
  std::shared_ptr<const std::exception> m_failure;
};

// A device read straight into the caller's buffer.
class CVmfsAlignedReadSubTask : public io::disk::IAsyncIoTask {
 public:
  CVmfsAlignedReadSubTask(std::shared_ptr<CVmfsAsyncReadAggregationCtx> context, std::uint64_t identifier);
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;

 private:
  std::shared_ptr<CVmfsAsyncReadAggregationCtx> m_context;
  std::uint64_t m_identifier;
};

// A device read of whole alignment units into a buffer of its own, of which
// the wanted bytes are copied out on completion.
class CVmfsUnalignedReadSubTask : public io::disk::IAsyncIoTask {
 public:
  CVmfsUnalignedReadSubTask(void* destination, std::uint64_t length, std::uint64_t totalLength, std::uint64_t skip,
                            std::uint64_t identifier, std::shared_ptr<CVmfsAsyncReadAggregationCtx> context);
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;
  std::uint8_t* GetBounceBuffer() { return m_bounce.data(); }

 private:
  friend class CVmfsAsyncReadAggregator;

  void* m_destination;
  std::uint64_t m_length;
  std::vector<std::uint8_t> m_bounce;
  std::uint64_t m_skip;
  std::uint64_t m_identifier;
  std::shared_ptr<CVmfsAsyncReadAggregationCtx> m_context;
};

// What the disk holds while it starts the device reads of one request.
class CVmfsAsyncReadAggregator {
 public:
  explicit CVmfsAsyncReadAggregator(std::shared_ptr<io::disk::IAsyncIoTask> parent);

  std::shared_ptr<CVmfsAlignedReadSubTask> AddAlignedSubTask();
  std::shared_ptr<CVmfsUnalignedReadSubTask> AddUnalignedSubTask(void* destination, std::uint64_t length,
                                                                 std::uint64_t totalLength, std::uint64_t skip);
  void FinishSubmission();
  void FailSubmission(const std::exception& error) noexcept;
  // True once a device read failed: no further one is started.
  bool HasFailed();

 private:
  std::shared_ptr<CVmfsAsyncReadAggregationCtx> m_context;
};

}  // namespace disklib::vmfs_san::async
