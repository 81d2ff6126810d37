// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_async_read.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::vmfs_san::async {
namespace {

void LogQuietly(const char* text, const std::exception& e) noexcept {
  try {
    logging::channels::dsk().error_exc(text, e);
  } catch (const std::exception&) {
  }
}

}  // namespace

CVmfsAsyncReadAggregationCtx::CVmfsAsyncReadAggregationCtx(std::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_parent(std::move(parent)) {
  if (!m_parent) throw exc::runtime_exc_t("CVmfsAsyncReadAggregator: Incorrect parameter <parent: {null}>");
}

CVmfsAsyncReadAggregationCtx::~CVmfsAsyncReadAggregationCtx() {
  // The last owner is gone: no other thread can reach the context.
  if (m_signalled) return;
  m_signalled = true;
  if (m_failure) {
    SignalFailure(*m_failure);
    return;
  }
  try {
    const exc::runtime_exc_t error("VMFS read aggregator finalized unexpectedly.");
    logging::channels::dsk().error_exc(error);
    m_parent->OnFailed(error);
  } catch (const std::exception& e) {
    LogQuietly("VMFS read aggregator failed to process read failure notification message.", e);
  }
}

std::uint64_t CVmfsAsyncReadAggregationCtx::RegisterSubTask() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The caller may have heard already; a read started now would write after it.
  if (m_submitted) throw exc::runtime_exc_t("A VMFS read subtask cannot be added after the submission was finished.");
  if (m_failure) throw exc::runtime_exc_t("A VMFS read subtask cannot be added after a read subtask failed.");
  m_done.push_back(0);
  return m_done.size() - 1;
}

void CVmfsAsyncReadAggregationCtx::FinishSubmission() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_submitted = true;
  TryFinalize();
}

void CVmfsAsyncReadAggregationCtx::FailSubmission(const std::exception& error) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_submitted = true;
    if (m_signalled) {
      LogQuietly("VMFS read subtask failed. Read aggregator already signaled.", error);
      return;
    }
    // A device that failed the read it refused to queue has told its sub-task already: the first failure stands.
    if (!m_failure) RecordFailure(error);
    TryFinalize();
  } catch (const std::exception& e) {
    LogQuietly("VMFS read aggregator failed to process read failure notification message.", e);
  }
}

bool CVmfsAsyncReadAggregationCtx::HasFailed() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_failure != nullptr;
}

bool CVmfsAsyncReadAggregationCtx::AllDone() const {
  return std::all_of(m_done.begin(), m_done.end(), [](std::uint8_t done) { return done != 0; });
}

void CVmfsAsyncReadAggregationCtx::TryFinalize() {
  if (m_signalled || !m_submitted || !AllDone()) return;
  // Marked first: a caller whose Completed throws has heard once all the same.
  m_signalled = true;
  if (m_failure) {
    SignalFailure(*m_failure);
    return;
  }
  m_parent->OnCompleted();
}

void CVmfsAsyncReadAggregationCtx::RecordFailure(const std::exception& error) {
  // The device's exception lives only as long as its call; the caller is told later.
  if (const auto* own = dynamic_cast<const exc::exc_base_t*>(&error)) {
    m_failure = own->clone();
  } else {
    m_failure = std::make_shared<exc::runtime_exc_t>(std::string(error.what()));
  }
}

void CVmfsAsyncReadAggregationCtx::SignalFailure(const std::exception& error) noexcept {
  try {
    m_parent->OnFailed(error);
  } catch (const std::exception& e) {
    LogQuietly("VMFS read aggregator failed to process read failure notification message.", e);
  }
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskCompleted(std::uint64_t identifier) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (identifier >= m_done.size()) {
      throw exc::runtime_exc_t(
          "Identifier of VMFS read subtask exceeds number of registered async tasks, task id '%1', registered tasks "
          "number '%2'.",
          util::to_str(identifier), util::to_str(static_cast<std::uint64_t>(m_done.size())));
    }
    m_done[identifier] = 1;
    TryFinalize();
  } catch (const std::exception& e) {
    LogQuietly("VMFS aggregator failed to handle subtask completion message.", e);
    OnSubTaskFailed(identifier, e);
  }
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskFailed(std::uint64_t identifier, const std::exception& error) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (identifier < m_done.size()) m_done[identifier] = 1;
    if (m_signalled || m_failure) {
      LogQuietly("VMFS read subtask failed. Read aggregator already signaled.", error);
      return;
    }
    if (m_submitted && AllDone()) {
      m_signalled = true;
      m_parent->OnFailed(error);
      return;
    }
    RecordFailure(error);
  } catch (const std::exception& e) {
    LogQuietly("VMFS read aggregator failed to process read failure notification message.", e);
  }
}

CVmfsAlignedReadSubTask::CVmfsAlignedReadSubTask(std::shared_ptr<CVmfsAsyncReadAggregationCtx> context,
                                                 std::uint64_t identifier)
    : m_context(std::move(context)), m_identifier(identifier) {}

void CVmfsAlignedReadSubTask::OnCompleted() { m_context->OnSubTaskCompleted(m_identifier); }

void CVmfsAlignedReadSubTask::OnFailed(const std::exception& error) { m_context->OnSubTaskFailed(m_identifier, error); }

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
  std::memcpy(m_destination, m_bounce.data() + m_skip, m_length);
  m_context->OnSubTaskCompleted(m_identifier);
}

void CVmfsUnalignedReadSubTask::OnFailed(const std::exception& error) {
  m_context->OnSubTaskFailed(m_identifier, error);
}

CVmfsAsyncReadAggregator::CVmfsAsyncReadAggregator(std::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_context(std::make_shared<CVmfsAsyncReadAggregationCtx>(std::move(parent))) {}

std::shared_ptr<CVmfsAlignedReadSubTask> CVmfsAsyncReadAggregator::AddAlignedSubTask() {
  return std::make_shared<CVmfsAlignedReadSubTask>(m_context, m_context->RegisterSubTask());
}

std::shared_ptr<CVmfsUnalignedReadSubTask> CVmfsAsyncReadAggregator::AddUnalignedSubTask(void* destination,
                                                                                         std::uint64_t length,
                                                                                         std::uint64_t totalLength,
                                                                                         std::uint64_t skip) {
  // The buffer is made before the read is registered: a failed allocation leaves nothing pending.
  auto task = std::make_shared<CVmfsUnalignedReadSubTask>(destination, length, totalLength, skip, 0, m_context);
  task->m_identifier = m_context->RegisterSubTask();
  return task;
}

void CVmfsAsyncReadAggregator::FinishSubmission() { m_context->FinishSubmission(); }

void CVmfsAsyncReadAggregator::FailSubmission(const std::exception& error) noexcept {
  m_context->FailSubmission(error);
}

bool CVmfsAsyncReadAggregator::HasFailed() { return m_context->HasFailed(); }

}  // namespace disklib::vmfs_san::async
