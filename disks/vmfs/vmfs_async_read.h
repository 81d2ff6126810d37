// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "disks/async/read_aggregator.h"
#include "io/disk/async_io_task.h"

namespace disklib::vmfs_san::async {

// The SAN disk's split reads share the generic aggregation with texts of
// their own ("VMFS read aggregator finalized unexpectedly." when a context
// is released without having told its caller).
extern const disklib::async::aggregation_texts_t kVmfsReadAggregationTexts;
using CVmfsAsyncReadAggregationCtx = disklib::async::CReadAggregationCtx;
// A device read straight into the caller's buffer.
using CVmfsAlignedReadSubTask = disklib::async::CReadSubTask;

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
