// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/waitable_stg_extent_async_task.h"

#include "core/exc/rethrow.h"

namespace stglib::shared {

void CWaitableStgExtentAsyncTask::OnCompleted() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_done.set();
}

void CWaitableStgExtentAsyncTask::OnFailed(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failure = exc::clone_exception(error);
  m_done.set();
}

void CWaitableStgExtentAsyncTask::Wait() {
  try {
    if (!m_done.wait(m_waitLimitMs)) throw exc::runtime_exc_t("Event awaiting timeout");
    std::shared_ptr<exc::exc_base_t> failure;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      failure = m_failure;
    }
    if (failure) failure->rethrow();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Exception in CWaitableStgExtentAsyncTask::Wait", e);
  }
}

}  // namespace stglib::shared
