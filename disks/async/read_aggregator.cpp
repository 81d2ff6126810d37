// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/async/read_aggregator.h"

#include <algorithm>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::async {

const aggregation_texts_t kReadAggregationTexts{
    "CReadAggregator: Incorrect parameter <parent: {null}>",
    "Read aggregation context was destroyed without finalization",
    "A read subtask cannot be added after the submission was finished.",
    "A read subtask cannot be added after a read subtask failed.",
    "Read subtask failed. Read aggregator already signaled.",
    "Read aggregator failed to process read failure notification message.",
    "Identifier of read subtask exceeds number of registered async tasks, task id '%1', registered tasks number "
    "'%2'.",
    "Aggregator failed to handle subtask completion message.",
};

CReadAggregationCtx::CReadAggregationCtx(std::shared_ptr<io::disk::IAsyncIoTask> parent,
                                         const aggregation_texts_t& texts)
    : m_texts(texts), m_parent(std::move(parent)) {
  if (!m_parent) throw exc::runtime_exc_t(m_texts.nullParent);
}

void CReadAggregationCtx::LogQuietly(const char* text, const std::exception& error) const noexcept {
  try {
    logging::channels::dsk().error_exc(text, error);
  } catch (const std::exception&) {
  }
}

CReadAggregationCtx::~CReadAggregationCtx() {
  // The last owner is gone, so no other thread can reach the context: no lock.
  if (m_signalled) return;
  m_signalled = true;
  if (m_failure) {
    SignalFailure(*m_failure);
    return;
  }
  try {
    const exc::runtime_exc_t error(m_texts.destroyedUnfinished);
    logging::channels::dsk().error_exc(error);
    m_parent->OnFailed(error);
  } catch (const std::exception& e) {
    LogQuietly(m_texts.notifyFailed, e);
  }
}

std::uint64_t CReadAggregationCtx::RegisterSubTask() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The parent may have heard Completed already; a piece added now would be read after it.
  if (m_submitted) throw exc::runtime_exc_t(m_texts.addAfterSubmission);
  // The read has failed already; a piece started now would only delay telling the caller.
  if (m_failure) throw exc::runtime_exc_t(m_texts.addAfterFailure);
  m_done.push_back(0);
  return m_done.size() - 1;
}

void CReadAggregationCtx::FinishSubmission() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_submitted = true;
  TryFinalize();
}

void CReadAggregationCtx::FailSubmission(const std::exception& error) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_submitted = true;
    if (m_signalled || m_failure) {
      LogQuietly(m_texts.alreadySignalled, error);
      // A sub-read failed before: with every sub-read done the caller hears
      // now, not whenever the last holder of a sub-task lets go.
      TryFinalize();
      return;
    }
    if (AllDone()) {
      m_signalled = true;
      SignalFailure(error);
      return;
    }
    RecordFailure(error);
  } catch (const std::exception& e) {
    LogQuietly(m_texts.notifyFailed, e);
  }
}

bool CReadAggregationCtx::HasFailed() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_failure != nullptr;
}

bool CReadAggregationCtx::AllDone() const {
  return std::all_of(m_done.begin(), m_done.end(), [](std::uint8_t done) { return done != 0; });
}

void CReadAggregationCtx::TryFinalize() {
  if (m_signalled || !m_submitted || !AllDone()) return;
  // Marked first: a parent whose Completed throws has heard once all the same,
  // and must not be told Failed after it.
  m_signalled = true;
  if (m_failure) {
    SignalFailure(*m_failure);
    return;
  }
  m_parent->OnCompleted();
}

void CReadAggregationCtx::RecordFailure(const std::exception& error) {
  // The sub-read's exception lives only as long as its call; the caller is told later.
  if (const auto* own = dynamic_cast<const exc::exc_base_t*>(&error)) {
    m_failure = own->clone();
  } else {
    m_failure = std::make_shared<exc::runtime_exc_t>(std::string(error.what()));
  }
}

void CReadAggregationCtx::SignalFailure(const std::exception& error) noexcept {
  try {
    m_parent->OnFailed(error);
  } catch (const std::exception& e) {
    LogQuietly(m_texts.notifyFailed, e);
  }
}

void CReadAggregationCtx::OnSubTaskCompleted(std::uint64_t identifier) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (identifier >= m_done.size()) {
      throw exc::runtime_exc_t(m_texts.identifierTooLarge, util::to_str(identifier), util::to_str(static_cast<std::uint64_t>(m_done.size())));
    }
    m_done[identifier] = 1;
    TryFinalize();
  } catch (const std::exception& e) {
    LogQuietly(m_texts.completionFailed, e);
    OnSubTaskFailed(identifier, e);
  }
}

void CReadAggregationCtx::OnSubTaskFailed(std::uint64_t identifier, const std::exception& error) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (identifier < m_done.size()) m_done[identifier] = 1;
    if (m_signalled || m_failure) {
      LogQuietly(m_texts.alreadySignalled, error);
      return;
    }
    if (m_submitted && AllDone()) {
      // Nothing else writes into the caller's buffer now: tell it with the exception itself.
      m_signalled = true;
      m_parent->OnFailed(error);
      return;
    }
    RecordFailure(error);
  } catch (const std::exception& e) {
    LogQuietly(m_texts.notifyFailed, e);
  }
}

CReadSubTask::CReadSubTask(std::shared_ptr<CReadAggregationCtx> context, std::uint64_t identifier)
    : m_context(std::move(context)), m_identifier(identifier) {}

void CReadSubTask::OnCompleted() { m_context->OnSubTaskCompleted(m_identifier); }

void CReadSubTask::OnFailed(const std::exception& error) { m_context->OnSubTaskFailed(m_identifier, error); }

CReadAggregator::CReadAggregator(std::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_context(std::make_shared<CReadAggregationCtx>(std::move(parent))) {}

std::shared_ptr<CReadSubTask> CReadAggregator::AddSubTask() {
  return std::make_shared<CReadSubTask>(m_context, m_context->RegisterSubTask());
}

void CReadAggregator::FinishSubmission() { m_context->FinishSubmission(); }

void CReadAggregator::FailSubmission(const std::exception& error) noexcept { m_context->FailSubmission(error); }

bool CReadAggregator::HasFailed() { return m_context->HasFailed(); }

}  // namespace disklib::async
