// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/rollback_flush_sink.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_meta_flusher.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace backup {

namespace {

// One lock for every patch commit these sinks make. A lock per sink would deadlock two storages
// whose sinks point at each other, flushed from two threads at once: each thread would hold its
// own sink's lock and wait for the other's. Recursive, since a patch commit flushes the patch's
// storage, whose sinks commit further patches on the same thread.
std::recursive_mutex& PatchCommitLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The sinks whose patch this thread is committing.
thread_local std::vector<const CRollbackPatchFlushSink*> t_committing;

class committing_scope_t {
 public:
  explicit committing_scope_t(const CRollbackPatchFlushSink* sink) { t_committing.push_back(sink); }
  ~committing_scope_t() { t_committing.pop_back(); }
  committing_scope_t(const committing_scope_t&) = delete;
  committing_scope_t& operator=(const committing_scope_t&) = delete;
};

}  // namespace

void CRollbackPatchFlushSink::OnMetaFlush() {
  const std::shared_ptr<stglib::tstg::IPatch> patch = m_patch.lock();
  if (!patch) return;
  // Reached again through the commit this thread is making: the pair would flush each other for ever.
  if (std::find(t_committing.begin(), t_committing.end(), this) != t_committing.end()) return;
  std::lock_guard<std::recursive_mutex> lock(PatchCommitLock());
  const committing_scope_t committing(this);
  try {
    patch->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to commit the rollback patch [%1] before its FIB.", patch->GetDisplayName(), e);
  }
}

CRollbackPatchFlushRegistration::CRollbackPatchFlushRegistration(const std::shared_ptr<stglib::tstg::IStg>& target,
                                                                 const std::shared_ptr<stglib::tstg::IPatch>& patch) {
  m_meta = target ? stglib::tstg::GetMetaFlusher(*target) : nullptr;
  if (!m_meta) return;
  m_sink = std::make_shared<CRollbackPatchFlushSink>(patch);
  m_meta->AddFlushSink(m_sink);
}

CRollbackPatchFlushRegistration::~CRollbackPatchFlushRegistration() {
  if (!m_sink) return;
  // A destructor must not throw; a sink left behind only flushes a patch that is gone.
  try {
    m_meta->RemoveFlushSink(m_sink);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc("Failed to unregister the rollback patch flush sink.", e);
  }
}

}  // namespace backup
