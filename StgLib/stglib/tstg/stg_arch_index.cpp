// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_arch_index.h"

#include "StgLib/stglib/stg_factory_lookup.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/data_block_stat_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

// Turns the metadata of a data storage into an archiving index and works on an index already made.
// Create clones the metadata through the path's factory, converts the clone and hands back no
// object; Open supplies the object for later use. Its calls then go through the shared m_internals
// to the metadata and the crypto store. The key set queries filter a list fetched anew on each
// call, so this object caches none of it, and Commit is the step that flushes changes.
void CTStgArchIndex::Create(const CStgPath& indexPath, const std::shared_ptr<IStg>& source) {
  // Built outside the try because the handler needs it too; a failure of Describe itself therefore
  // leaves without the "Failed to create" text.
  const std::string description = indexPath.Describe();
  try {
    logging::trace_fail_t scope(logging::channels::stg(),
                                util::str_format("Creating archiving index '%1'.", description));
    const std::shared_ptr<IStgFactory> factory = GetStgFactoryForPath(nullptr, indexPath);
    // Without the compact flag: the copy keeps the block descriptors the conversion reads the
    // stored sizes from.
    std::shared_ptr<IMetaOnlyStgClone> clone = factory->CloneMeta(indexPath, source, false, nullptr);
    clone->ConvertToIndex(source->GetMetaVersion());
    // Reached after both the clone and the conversion; an exception from either skips it, so the
    // scope ends without its success mark.
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create index '%1' by storage.", description, e);
  }
}

std::shared_ptr<CTStgArchIndex> CTStgArchIndex::Open(const CStgPath& indexPath, bool openFlag) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  return GetStgFactoryForPath(throttling, indexPath)->OpenArchIndex(indexPath, openFlag);
}

std::shared_ptr<CTStgArchIndex> CTStgArchIndex::Open(const std::string& indexPath, bool openFlag) {
  return Open(CStgPath(indexPath), openFlag);
}

CTStgArchIndex::CTStgArchIndex(std::shared_ptr<CStgInternal> internals) : m_internals(std::move(internals)) {
  const std::shared_ptr<CRuntimeStore> runtime = m_internals->GetMeta().GetMetaStore()->GetRuntimeStore();
  // Not a redundant line: setting the version explicitly, even to its present value, is what pins
  // it. Without it later commits would not be held to the version the index was opened with.
  runtime->SetVersion(runtime->GetVersion());
}

CTStgArchIndex::~CTStgArchIndex() = default;

void CTStgArchIndex::VisitItems(const std::shared_ptr<IItemsVisitor>& visitor) {
  CStgInternal::VisitStgItems(m_internals, std::string(), visitor);
}

void CTStgArchIndex::Commit(const std::string& reason) { m_internals->GetMeta().Flush(true, reason); }

void CTStgArchIndex::AppendKeySets(const crypto::CKeySetCollection& keySets) {
  // The sets go in one by one with no rollback here: if one append throws, those before it have
  // already been handed to the crypto store.
  for (const auto& keySet : keySets.GetList()) m_internals->GetMeta().GetCryptoStore()->AppendKeySet(keySet);
}

key_sets_t CTStgArchIndex::EnumKeySets() {
  key_sets_t keySets;
  m_internals->GetMeta().GetCryptoStore()->EnumKeySets(keySets);
  return keySets;
}

std::shared_ptr<crypto::CKeySet> CTStgArchIndex::FindKeySet(const std::shared_ptr<crypto::CKeySetId>& id) {
  // Both sides of the comparison pass through GetOrNull, so an empty pointer and a null id match
  // each other and neither is dereferenced while empty.
  const crypto::CKeySetId& wanted = crypto::CKeySetId::GetOrNull(id);
  for (const auto& keySet : EnumKeySets())
    if (crypto::CKeySetId::GetOrNull(keySet->GetId()).Equals(wanted)) return keySet;
  return nullptr;
}

std::shared_ptr<crypto::CKeySet> CTStgArchIndex::GetKeySet(const std::shared_ptr<crypto::CKeySetId>& id) {
  std::shared_ptr<crypto::CKeySet> keySet = FindKeySet(id);
  if (!keySet) throw exc::runtime_exc_t("Keyset %1 was not found.", crypto::CKeySetId::GetOrNull(id).ToString());
  return keySet;
}

std::shared_ptr<crypto::CKeySetId> CTStgArchIndex::GetStorageKeySetId() {
  const key_sets_t keySets = EnumKeySets();
  // Must come before the loop, or an index without key sets would end in the exception below.
  // Roles archive, storage, storage give the id of the second set; archive alone throws; an empty
  // list gives nullptr.
  if (keySets.empty()) return nullptr;
  for (const auto& keySet : keySets)
    if (keySet->GetRole() == crypto::enStorageRole) return keySet->GetId();
  throw exc::runtime_exc_t("No storage keyset was found.");
}

std::shared_ptr<crypto::CKeySetCollection> CTStgArchIndex::GetArchiveKeySets() {
  auto archive = std::make_shared<crypto::CKeySetCollection>();
  for (const auto& keySet : EnumKeySets())
    if (keySet->GetRole() == crypto::enArchiveRole) archive->PushBack(keySet);
  return archive;
}

std::shared_ptr<CDataBlockStatAccessor> CTStgArchIndex::GetDataBlockStatAccessor() {
  return std::make_shared<CDataBlockStatAccessor>(m_internals);
}

}  // namespace stglib::tstg
