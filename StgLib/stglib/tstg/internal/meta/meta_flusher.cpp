// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/meta_flusher.h"

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "crypto/keyset.h"

namespace stglib::tstg {

// Turns a flush request into one metadata commit and lets an owner of a storage hold such requests
// back. Flush asks the installed regulator first, then calls the sinks, looks up the key, commits
// the deletion queue and commits the store last. The flag that a CFlushEnabledScope switches is
// the one Flush reads, and its own mutex guards it. The pointer to the regulator has no such lock,
// so it has to be installed before other threads flush.
CMetaFlushRegulator::CFlushEnabledScope::CFlushEnabledScope(std::shared_ptr<CMetaFlushRegulator> regulator)
    : m_regulator(std::move(regulator)) {
  m_regulator->SetFlushDisabled(false);
}

CMetaFlushRegulator::CFlushEnabledScope::~CFlushEnabledScope() { m_regulator->SetFlushDisabled(true); }

bool CMetaFlushRegulator::IsFlushDisabled() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_flushDisabled;
}

void CMetaFlushRegulator::SetFlushDisabled(bool disabled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushDisabled = disabled;
}

CMetaFlusher::CMetaFlusher(std::shared_ptr<CMetaObjs> objects, std::shared_ptr<CMetaStore> store)
    : m_objects(std::move(objects)), m_store(std::move(store)) {}

void CMetaFlusher::AddFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  m_sinks.push_back(sink);
}

void CMetaFlusher::RemoveFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) {
  std::lock_guard<std::mutex> lock(m_sinksMutex);
  m_sinks.remove(sink);
}

void CMetaFlusher::SetFlushRegulator(const std::shared_ptr<CMetaFlushRegulator>& regulator) {
  // The regulator cannot be replaced or removed: once one is set, a second call throws even for
  // the same object.
  if (m_regulator) throw exc::runtime_exc_t("Another flush regulator is set.");
  m_regulator = regulator;
}

std::shared_ptr<crypto::CKeySetId> CMetaFlusher::LookUpMetaKey() {
  try {
    const auto keySet = m_objects->GetCryptoStore()->FindMetaKeySet(false);
    return keySet ? keySet->GetId() : nullptr;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to look up metastore encryption key.", e);
  }
}

void CMetaFlusher::Flush(bool log, const std::string& reason) {
  // Returns without an error, so the caller cannot tell that nothing was committed. The flag is
  // read just once; disabling later does not stop a running flush.
  if (m_regulator && m_regulator->IsFlushDisabled()) return;
  try {
    // Called outside the lock: a sink may commit another storage, whose sinks may be added or
    // removed meanwhile.
    std::list<std::shared_ptr<IMetaFlushSink>> sinks;
    {
      std::lock_guard<std::mutex> lock(m_sinksMutex);
      sinks = m_sinks;
    }
    // The copied pointers keep a sink alive if it is removed meanwhile, and it may still be
    // called. A sink that throws ends the flush before the queue or the store is touched.
    for (const auto& sink : sinks) sink->OnMetaFlush();
    const std::shared_ptr<CBlocksStoreMeta> blocks = m_objects->GetBlocksStoreMeta();
    // Looked up before the deletion queue is committed, so a failed lookup leaves the queue as it
    // was.
    const std::shared_ptr<crypto::CKeySetId> key = LookUpMetaKey();
    blocks->CommitDeletionQueue();
    m_store->Commit(log, reason, key);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush metadata.", e);
  }
}

}  // namespace stglib::tstg
