// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/rollback_flush_sink.h"

#include <mutex>
#include <type_traits>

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

class committing_scope_t;

// The innermost commit this thread is making; each scope links to the one it is nested in. A plain
// pointer, as no thread_local may have a destructor: the Windows build frees a thread_local's storage
// before it runs the destructor at the thread's end, which then writes to and frees memory that is
// no longer its own.
thread_local const committing_scope_t* t_committing = nullptr;

class committing_scope_t {
 public:
  explicit committing_scope_t(const CRollbackPatchFlushSink* sink) : m_sink(sink), m_outer(t_committing) {
    t_committing = this;
  }
  ~committing_scope_t() { t_committing = m_outer; }
  committing_scope_t(const committing_scope_t&) = delete;
  committing_scope_t& operator=(const committing_scope_t&) = delete;

  // Whether this thread is committing the sink's patch already.
  static bool Includes(const CRollbackPatchFlushSink* sink) {
    for (const committing_scope_t* scope = t_committing; scope != nullptr; scope = scope->m_outer)
      if (scope->m_sink == sink) return true;
    return false;
  }

 private:
  const CRollbackPatchFlushSink* m_sink;
  const committing_scope_t* m_outer;
};

static_assert(std::is_trivially_destructible_v<decltype(t_committing)>);

}  // namespace

void CRollbackPatchFlushSink::OnMetaFlush() {
  const std::shared_ptr<stglib::tstg::IPatch> patch = m_patch.lock();
  if (!patch) return;
  // Reached again through the commit this thread is making: the pair would flush each other for ever.
  if (committing_scope_t::Includes(this)) return;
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
