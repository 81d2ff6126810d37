// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_async_read.h"

#include <cstring>
#include <utility>


namespace disklib::vmfs_san::async {

// Splits one parent read into subtasks that report to a shared aggregation context. Aligned
// subtasks carry no buffer arguments, while unaligned ones read into a bounce buffer and copy out
// the wanted part. The submitter adds subtasks, then calls FinishSubmission, or FailSubmission
// when it cannot go on. Each subtask holds the context too, so the context outlives the aggregator
// while reads are pending.
const disklib::async::aggregation_texts_t kVmfsReadAggregationTexts{
    "CVmfsAsyncReadAggregator: Incorrect parameter <parent: {null}>",
    "VMFS read aggregator finalized unexpectedly.",
    "A VMFS read subtask cannot be added after the submission was finished.",
    "A VMFS read subtask cannot be added after a read subtask failed.",
    "VMFS read subtask failed. Read aggregator already signaled.",
    "VMFS read aggregator failed to process read failure notification message.",
    "Identifier of VMFS read subtask exceeds number of registered async tasks, task id '%1', registered tasks "
    "number '%2'.",
    "VMFS aggregator failed to handle subtask completion message.",
};

// The bounce buffer holds the whole widened read, and skip plus length must fit in totalLength,
// which is not checked here. For 100 bytes at offset 700 with 512-byte alignment, the read covers
// 512 to 1024: totalLength is 512, skip is 700 - 512 = 188, and the copy ends at 288.
CVmfsUnalignedReadSubTask::CVmfsUnalignedReadSubTask(void* destination, std::uint64_t length,
                                                     std::uint64_t totalLength, std::uint64_t skip,
                                                     std::uint64_t identifier,
                                                     std::shared_ptr<CVmfsAsyncReadAggregationCtx> context)
    : m_destination(destination),
      m_length(length),
      m_bounce(totalLength),
      m_skip(skip),
      m_identifier(identifier),
      m_context(std::move(context)) {}

void CVmfsUnalignedReadSubTask::OnCompleted() {
  // Copied before the context is told, because that notification may complete the parent, whose
  // owner then expects the data in place.
  std::memcpy(m_destination, m_bounce.data() + m_skip, m_length);
  m_context->OnSubTaskCompleted(m_identifier);
}

// Nothing is copied on failure, so the destination keeps its former bytes.
void CVmfsUnalignedReadSubTask::OnFailed(const std::exception& error) {
  m_context->OnSubTaskFailed(m_identifier, error);
}

CVmfsAsyncReadAggregator::CVmfsAsyncReadAggregator(std::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_context(std::make_shared<CVmfsAsyncReadAggregationCtx>(std::move(parent), kVmfsReadAggregationTexts)) {}

std::shared_ptr<CVmfsAlignedReadSubTask> CVmfsAsyncReadAggregator::AddAlignedSubTask() {
  return std::make_shared<CVmfsAlignedReadSubTask>(m_context, m_context->RegisterSubTask());
}

std::shared_ptr<CVmfsUnalignedReadSubTask> CVmfsAsyncReadAggregator::AddUnalignedSubTask(void* destination,
                                                                                         std::uint64_t length,
                                                                                         std::uint64_t totalLength,
                                                                                         std::uint64_t skip) {
  // The buffer is made before the read is registered: a failed allocation leaves nothing pending.
  auto task = std::make_shared<CVmfsUnalignedReadSubTask>(destination, length, totalLength, skip, 0, m_context);
  // Replaces the 0 given at construction; the task must not be submitted before this, as its
  // notifications carry the identifier.
  task->m_identifier = m_context->RegisterSubTask();
  return task;
}

void CVmfsAsyncReadAggregator::FinishSubmission() { m_context->FinishSubmission(); }

void CVmfsAsyncReadAggregator::FailSubmission(const std::exception& error) noexcept {
  m_context->FailSubmission(error);
}

bool CVmfsAsyncReadAggregator::HasFailed() { return m_context->HasFailed(); }

}  // namespace disklib::vmfs_san::async
