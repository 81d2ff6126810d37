// SPDX-License-Identifier: GPL-3.0-or-later
// The storage object's operations on the key sets of its crypto store.
#include <memory>
#include <string>

#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/keyset.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Only key sets of these roles are ever erased as orphans; the others stay whatever refers to them.
bool IsOrphanCandidate(std::uint32_t role) {
  return role == crypto::enSessionRole || role == crypto::enEnterpriseRole || role == crypto::enUserRole;
}

void EraseLogged(CCryptoStore& store, const crypto::CKeySet& keySet) {
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Erasing keyset '%1' from storage.", keySet.ToString()));
  store.EraseKeySet(*keySet.GetId());
  trace.finish_quietly();
}

}  // namespace

void CTStg::UpdateKeySet(const key_sets_t& keySets) {
  // Empty in the failure line when the storage is already closed: the closed text names it.
  std::string pathText;
  try {
    pathText = m_internals->GetStgPath().ToString();
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    for (const auto& keySet : keySets) meta->GetCryptoStore()->SaveActiveKeySet(keySet);
    meta->Flush(true, "Keysets update.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update keyset associated with backup storage '%1'.", pathText, e);
  }
}

void CTStg::SetKeySets(const key_sets_t& keySets) {
  std::string pathText;
  try {
    pathText = m_internals->GetStgPath().ToString();
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    meta->GetCryptoStore()->RemoveAllKeySets();
    for (const auto& keySet : keySets) meta->GetCryptoStore()->SaveActiveKeySet(keySet);
    meta->Flush(true, "Keysets set.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set keyset associated with backup storage '%1'.", pathText, e);
  }
}

void CTStg::EnumKeySets(key_sets_t& keySets) { m_internals->GetMetaPtr()->GetCryptoStore()->EnumKeySets(keySets); }

void CTStg::RemoveStorageKeys(bool clearUnencrypted) {
  const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
  const std::shared_ptr<CCryptoStore> store = meta->GetCryptoStore();
  key_sets_t keySets;
  store->EnumKeySets(keySets);
  if (keySets.empty()) return;

  keyset_id_set_t inUse;
  meta->GetBlocksStoreMeta()->CollectKeySetIds(inUse);
  for (const auto& keySet : keySets) {
    if (keySet->GetRole() != crypto::enStorageRole) continue;
    for (const auto& repair : keySet->GetRepairRecords()) {
      const std::shared_ptr<crypto::CKeySetId> master = repair->GetMasterKeySetId();
      if (master) inUse.insert(master);
    }
  }

  bool erased = false;
  for (const auto& keySet : keySets) {
    if (!IsOrphanCandidate(keySet->GetRole()) || inUse.count(keySet->GetId()) != 0) continue;
    EraseLogged(*store, *keySet);
    erased = true;
  }
  if (clearUnencrypted && EraseKeySetsIfUnencrypted()) erased = true;
  if (erased) meta->Flush(true, "Orphaned keysets were erased.");
}

bool CTStg::EraseKeySetsIfUnencrypted() {
  const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
  const std::shared_ptr<CCryptoStore> store = meta->GetCryptoStore();
  key_sets_t keySets;
  store->EnumKeySets(keySets);
  if (keySets.empty()) return false;
  for (const auto& keySet : keySets)
    if (keySet->GetRole() == crypto::enMetaRole || keySet->GetRole() == crypto::enSessionRole) return false;
  // A block in use that names a key set is encrypted whatever the roles of the key sets are:
  // erasing them all would leave it unreadable.
  keyset_id_set_t blockKeySets;
  meta->GetBlocksStoreMeta()->CollectKeySetIds(blockKeySets);
  if (!blockKeySets.empty()) return false;
  for (const auto& keySet : keySets) EraseLogged(*store, *keySet);
  return true;
}

void CTStg::RemoveMetaKey() {
  const std::shared_ptr<CCryptoStore> store = m_internals->GetMetaPtr()->GetCryptoStore();
  const std::shared_ptr<crypto::CKeySet> metaKeySet = store->FindMetaKeySet(true);
  if (metaKeySet) store->EraseKeySet(*metaKeySet->GetId());
}

void CTStg::ActivateMetaKeySet() {
  // The path kept for messages: a closed storage still names it.
  const std::string displayPath = m_internals->GetKeptDisplayPath();
  try {
    logging::trace_t trace(logging::channels::stg(), "Activating meta keyset");
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    if (meta->GetCryptoStore()->ActivateMetaKeySet()) meta->Flush(true, "Activated meta keyset");
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to activate meta keyset. Storage path: [%1].", displayPath, e);
  }
}

}  // namespace stglib::tstg
