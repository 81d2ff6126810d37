/*
 * Flushes a rollback patch when the target storage's metadata signals a flush, so that the patch
 * is committed before its FIB. The registration adds the sink to the metadata when constructed and
 * removes it when destroyed. The sink holds the patch weakly, so it does not prolong the patch's
 * life.
 */
#include "backup/rollback_flush_sink.h"

#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace backup {

void CRollbackPatchFlushSink::OnMetaFlush() {
  const std::shared_ptr<stglib::tstg::IPatch> patch = m_patch.lock();
  // The exchange returns the old value, so a call that arrives during a flush returns at once. The
  // flag is reset on failure too, or later flushes would be skipped.
  if (!patch || m_busy.exchange(true)) return;
  try {
    patch->Flush();
  } catch (const std::exception& e) {
    m_busy = false;
    exc::rethrow_with_trace("Failed to commit the rollback patch [%1] before its FIB.", patch->GetDisplayName(), e);
  }
  m_busy = false;
}

CRollbackPatchFlushRegistration::CRollbackPatchFlushRegistration(const std::shared_ptr<stglib::tstg::IStg>& target,
                                                                 const std::shared_ptr<stglib::tstg::IPatch>& patch) {
  m_meta = target ? target->GetMetaPtr() : nullptr;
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
