// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"

#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/io/mem_stream.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/text_table.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

constexpr std::uint64_t kCryptoHdrRootOffset = CCryptoStoreHdrAccessor::kRootOffset;
constexpr std::uint64_t kCryptoHdrCountOffset = CCryptoStoreHdrAccessor::kCountOffset;
// u32 type and u32 length of a key; u32 id size, 16-byte id, u32 length of a repair record.
constexpr std::uint64_t kMinKeySize = 8;

std::uint64_t PageU64(const std::uint8_t* page, std::uint64_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, page + offset, sizeof(value));
  return value;
}

std::string HintOf(const crypto::CKeySet& keySet) { return util::wstr_to_utf8_safe(keySet.GetText()); }

std::string IdHex(const SKeySetRec& record) { return record.GetId()->ToString(); }

bool SameId(const SKeySetRec& record, const crypto::CKeySetId& id) {
  return std::memcmp(record.id, id.GetData().data(), sizeof(record.id)) == 0;
}

// Key sets may hold null entries (the key-set interfaces accept them); a
// record would have to serialise them, so they are refused here.
void CheckNoNullEntries(const crypto::CKeySet& keySet) {
  for (const auto& key : keySet.GetKeys())
    if (!key)
      throw exc::runtime_exc_t("Key set '%1' holds a null key and cannot be stored.", keySet.GetId()->ToString());
  for (const auto& record : keySet.GetRepairRecords())
    if (!record)
      throw exc::runtime_exc_t("Key set '%1' holds a null repair record and cannot be stored.",
                               keySet.GetId()->ToString());
}

template <class List>
std::uint64_t SaveListBlob(const List& list, const std::shared_ptr<CPagesAllocator>& allocator) {
  if (list.empty()) return InvalidPageId;
  io::mem_stream_tt<> stream;
  stream.WriteValue(std::uint32_t{0});
  stream.WriteValue(util::checked_cast<std::uint32_t>(list.size()));
  for (const auto& element : list) element->Serialize(stream);
  const auto buffer = stream.get_buffer();
  const std::uint64_t root = CMetaBlobRW::CreateBlob(allocator);
  try {
    CMetaBlobRW blob(root, allocator);
    blob.Write(buffer->data(), buffer->size());
  } catch (...) {
    CMetaBlobRW::FreeBlob(root, allocator);
    throw;
  }
  return root;
}

// Parses a list blob; blob size and count go into the failure line.
template <class Element>
std::vector<std::shared_ptr<Element>> LoadListBlob(std::uint64_t root,
                                                   const std::shared_ptr<CPagesAllocator>& allocator,
                                                   std::uint64_t minSize, const char* what, std::int64_t& blobSize,
                                                   std::int64_t& count) {
  std::vector<std::shared_ptr<Element>> list;
  if (root == InvalidPageId) return list;
  CMetaBlobRW blob(root, allocator);
  const auto data = blob.Read();
  blobSize = static_cast<std::int64_t>(data->size());
  io::mem_stream_tt<> stream(data);
  stream.ReadValue<std::uint32_t>();
  const auto n = stream.ReadValue<std::uint32_t>();
  count = n;
  io::check_count(stream, n, minSize, what);
  for (std::uint32_t i = 0; i < n; ++i) list.push_back(Element::Deserialize(stream));
  return list;
}

}  // namespace

// --- Header page ---------------------------------------------------------------

CCryptoStoreHdrAccessor::CCryptoStoreHdrAccessor(std::shared_ptr<CMetaRoots> roots,
                                                 std::shared_ptr<CPagesAllocator> allocator)
    : m_roots(std::move(roots)), m_allocator(std::move(allocator)) {}

page_ro_ptr_t CCryptoStoreHdrAccessor::OpenRO() const {
  return m_allocator->OpenPageRO(m_roots->GetCryptoStoreHdrRec()->firstPage);
}

page_rw_ptr_t CCryptoStoreHdrAccessor::OpenRW() const {
  return m_allocator->OpenPageRW(m_roots->GetCryptoStoreHdrRec()->firstPage);
}

CKeySetsVecHdr::CKeySetsVecHdr(std::shared_ptr<CCryptoStoreHdrAccessor> accessor,
                               std::shared_ptr<CPagesAllocator> allocator)
    : m_accessor(std::move(accessor)), m_allocator(std::move(allocator)) {}

std::uint64_t CKeySetsVecHdr::GetRootPage() { return PageU64(m_accessor->OpenRO().get(), kCryptoHdrRootOffset); }

std::uint64_t CKeySetsVecHdr::GetSize() { return PageU64(m_accessor->OpenRO().get(), kCryptoHdrCountOffset); }

void CKeySetsVecHdr::SetSize(std::uint64_t size) {
  std::memcpy(m_accessor->OpenRW().get() + kCryptoHdrCountOffset, &size, sizeof(size));
}

// --- Store -----------------------------------------------------------------------

CCryptoStore::CCryptoStore(const std::shared_ptr<CRuntimeStore>& runtimeStore, std::shared_ptr<const CStgFormat> format)
    : m_roots(runtimeStore->GetMetaRoots()),
      m_allocator(runtimeStore->GetCryptoPagesAllocator()),
      m_format(std::move(format)),
      m_blobAllocator(m_allocator) {}

CCryptoStore::~CCryptoStore() = default;

std::shared_ptr<CCryptoStore> CCryptoStore::Create(const std::shared_ptr<CRuntimeStore>& runtimeStore,
                                                   const std::shared_ptr<const CStgFormat>& format) {
  try {
    {
      CCryptoStore vaultless(runtimeStore, format);
      if (!vaultless.Vault()) vaultless.CreateKeySetsVec();
    }
    return std::make_shared<CCryptoStore>(runtimeStore, format);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize persistent keys store.", e);
  }
}

void CCryptoStore::CreateKeySetsVec() {
  const auto version = m_format->GetVersion();
  const std::uint64_t vecRoot = AllocMetaVecRoot<SKeySetRec>(*m_allocator, version);
  const std::uint64_t pageId = m_allocator->AllocPage();
  InitCryptoStoreHeader(m_allocator->OpenPageRW(pageId).get(), vecRoot);
  m_roots->GetCryptoStoreHdrRec()->firstPage = pageId;
}

void CCryptoStore::OpenKeySetsVec() {
  auto accessor = std::make_shared<CCryptoStoreHdrAccessor>(m_roots, m_allocator);
  auto header = std::make_shared<CKeySetsVecHdr>(std::move(accessor), m_allocator);
  m_keySets = CreateMetaVec<SKeySetRec>(header, m_allocator, m_format->GetVersion());
}

const std::shared_ptr<IMetaVec<SKeySetRec>>& CCryptoStore::Vault() {
  const std::lock_guard<std::mutex> lock(m_vaultMutex);
  if (!m_keySets && m_roots->GetCryptoStoreHdrRec()->firstPage != InvalidPageId) OpenKeySetsVec();
  return m_keySets;
}

std::shared_ptr<IMetaVec<SKeySetRec>> CCryptoStore::GetOrCreateKeySetsVec() {
  if (Vault()) return m_keySets;
  logging::channels::stg().info("Storage upgrade : creating keys vault.");
  CreateKeySetsVec();
  OpenKeySetsVec();
  return m_keySets;
}

void CCryptoStore::Changed() {
  if (m_callback) m_callback();
}

CCryptoStore::keyset_ptr_t CCryptoStore::LoadKeySet(const SKeySetRec& record) {
  const std::wstring hint = record.GetHint();
  try {
    std::int64_t size = 0, count = 0;
    crypto::repair_rec_list_t repairs;
    try {
      repairs = LoadListBlob<crypto::CRestoreKeyRepairRec>(record.GetRepairPage(), m_blobAllocator,
                                                           crypto::CRestoreKeyRepairRec::kMinSerializedSize,
                                                           "repair records", size, count);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace(
          "Failed to parse keyset repair records, repair blob size '%1', records number in blob '%2'.", size, count, e);
    }
    size = 0;
    count = 0;
    crypto::key_list_t keys;
    try {
      keys = LoadListBlob<crypto::CKey>(record.GetKeysPage(), m_blobAllocator, kMinKeySize, "keys", size, count);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to parse keyset keys, keys blob size '%1', keys number in blob '%2'.", size,
                              count, e);
    }
    return std::make_shared<crypto::CKeySet>(record.GetId(), record.GetAlgorithm(), hint, record.GetRole(),
                                             std::move(keys), std::move(repairs), record.GetTime());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load keyset from storage, keyset id '%1', hint '%2'.", IdHex(record),
                            util::wstr_to_utf8_safe(hint), e);
  }
}

void CCryptoStore::EnumKeySets(keyset_list_t& keySets) {
  try {
    if (!Vault()) return;
    const std::uint64_t count = m_keySets->GetSize();
    for (std::uint64_t i = 0; i < count; ++i) keySets.push_back(LoadKeySet(*m_keySets->GetRecordRO(i)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate keysets in storage.", e);
  }
}

CCryptoStore::keyset_ptr_t CCryptoStore::FindKeySet(const crypto::CKeySetId& id) {
  try {
    if (!Vault()) return nullptr;
    const std::uint64_t count = m_keySets->GetSize();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto record = m_keySets->GetRecordRO(i);
      if (SameId(*record, id)) return LoadKeySet(*record);
    }
    return nullptr;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to find keyset in storage.", e);
  }
}

bool CCryptoStore::FindMetaRecord(bool anyActivation, std::uint64_t& index) {
  try {
    if (!Vault()) return false;
    const std::uint64_t count = m_keySets->GetSize();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto record = m_keySets->GetRecordRO(i);
      if (record->GetRole() != crypto::enMetaRole) continue;
      if (!anyActivation && (record->IsInactive() & 1) != 0) continue;
      index = i;
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to find metadata encryption keyset in crypto store.", e);
  }
}

CCryptoStore::keyset_ptr_t CCryptoStore::FindMetaKeySet(bool anyActivation) {
  std::uint64_t index = 0;
  if (!FindMetaRecord(anyActivation, index)) return nullptr;
  try {
    return LoadKeySet(*m_keySets->GetRecordRO(index));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to find metadata encryption keyset in crypto store.", e);
  }
}

void CCryptoStore::EraseRecords(const crypto::CKeySetId& id, std::uint64_t keepIndex) {
  for (std::uint64_t i = 0; i < m_keySets->GetSize();) {
    if (i == keepIndex || !SameId(*m_keySets->GetRecordRO(i), id)) {
      ++i;
      continue;
    }
    try {
      const auto record = m_keySets->GetRecordRW(i);
      try {
        CMetaBlobRW::FreeBlob(record->GetKeysPage(), m_blobAllocator);
        record->SetKeysPage(InvalidPageId);
        CMetaBlobRW::FreeBlob(record->GetRepairPage(), m_blobAllocator);
        record->SetRepairPage(InvalidPageId);
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to de-allocate keyset repair recs.", e);
      }
      m_keySets->Erase(i);
      if (keepIndex != InvalidPageId && keepIndex > i) --keepIndex;
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to delete keyset from crypto store, keyset id '%1'.", id.ToString(), e);
    }
  }
}

void CCryptoStore::EraseKeySet(const crypto::CKeySetId& id) {
  if (!Vault()) throw exc::runtime_exc_t("Keyset crypto store is not initialized.");
  EraseRecords(id, InvalidPageId);
  Changed();
}

void CCryptoStore::SaveKeySet(const keyset_ptr_t& keySet, bool active) {
  const std::string hint = HintOf(*keySet);
  logging::trace_fail_t scope(logging::channels::stg(), util::str_format("Saving key-set '%1', hint: '%2' in storage.",
                                                                         keySet->ToString(), hint));
  try {
    CheckNoNullEntries(*keySet);
    const keyset_ptr_t saved = keySet->CloneWithoutSecrets();
    const auto vec = GetOrCreateKeySetsVec();
    const crypto::CKeySetId id = *saved->GetId();
    // The new record goes in first; only then do the older ones of its id
    // go, so that no failure on the way loses the key set.
    std::uint64_t newIndex = 0;
    try {
      SKeySetRec record;
      record.Init(id, saved->GetAlgorithm(), saved->GetText(), saved->GetRole(), saved->GetCreationTime());
      std::uint64_t repairs = InvalidPageId, keys = InvalidPageId;
      try {
        try {
          repairs = SaveListBlob(saved->GetRepairRecords(), m_blobAllocator);
        } catch (const std::exception& e) {
          exc::rethrow_with_trace("Failed to save keyset repair records.", e);
        }
        record.SetRepairPage(repairs);
        try {
          keys = SaveListBlob(saved->GetKeys(), m_blobAllocator);
        } catch (const std::exception& e) {
          exc::rethrow_with_trace("Failed to save keyset keys.", e);
        }
        record.SetKeysPage(keys);
        record.SetInactive(!active);
        newIndex = vec->PushBack(record);
      } catch (...) {
        try {
          CMetaBlobRW::FreeBlob(keys, m_blobAllocator);
          CMetaBlobRW::FreeBlob(repairs, m_blobAllocator);
        } catch (const std::exception& cleanup) {
          logging::channels::stg().error_exc("Failed to free the blobs of a key-set record that was not stored.",
                                             cleanup);
        }
        throw;
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to allocate and store keyset record in crypto store, keyset id '%1'.",
                              id.ToString(), e);
    }
    EraseRecords(id, newIndex);
    Changed();
    logging::channels::stg().info(
        util::str_format("Key-set metadata '%1', hint: '%2', active: %3 was successfully stored in storage.",
                         keySet->ToString(), hint, active ? "true" : "false"));
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save keyset '%1', hint: '%2' in storage.", keySet->ToString(), hint, e);
  }
}

void CCryptoStore::AppendKeySet(const keyset_ptr_t& keySet) {
  const std::string hint = HintOf(*keySet);
  logging::trace_t scope(logging::channels::stg(), util::str_format("Appending key-set '%1' to storage.", hint));
  try {
    const keyset_ptr_t existing = FindKeySet(*keySet->GetId());
    if (existing)
      SaveKeySet(existing->CloneMergingRepairRecords(keySet->GetRepairRecords()), true);
    else
      SaveKeySet(keySet, true);
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save keyset '%1' in storage.", hint, e);
  }
}

void CCryptoStore::RemoveAllKeySets() {
  logging::trace_t scope(logging::channels::stg(), "Removing all key-sets from storage.");
  try {
    if (Vault()) {
      // The records' blobs go with them: nothing would refer to them after.
      const std::uint64_t count = m_keySets->GetSize();
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto record = m_keySets->GetRecordRW(i);
        try {
          CMetaBlobRW::FreeBlob(record->GetKeysPage(), m_blobAllocator);
          record->SetKeysPage(InvalidPageId);
          CMetaBlobRW::FreeBlob(record->GetRepairPage(), m_blobAllocator);
          record->SetRepairPage(InvalidPageId);
        } catch (const std::exception& e) {
          exc::rethrow_with_trace("Failed to de-allocate keyset repair recs.", e);
        }
      }
      m_keySets->Clear();
    }
    Changed();
    logging::channels::stg().info("Key-set metadatas were successfully removed from storage.");
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove keysets from storage.", e);
  }
}

void CCryptoStore::ChangeMetaKeySetActivation(const keyset_ptr_t& keySet, bool active) {
  logging::channels::stg().info(util::str_format("Changing meta keyset activation: %1", active ? "true" : "false"));
  // The new record is stored before the old ones go (SaveKeySet), so the
  // erase that would come first is left to it.
  SaveKeySet(keySet, active);
}

bool CCryptoStore::ActivateMetaKeySet() {
  try {
    const keyset_ptr_t keySet = FindMetaKeySet(true);
    if (!keySet) return false;
    ChangeMetaKeySetActivation(keySet, true);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to activate storage meta key in crypto store.", e);
  }
}

bool CCryptoStore::DeactivateMetaKeySet() {
  try {
    const keyset_ptr_t keySet = FindMetaKeySet(false);
    if (!keySet) return false;
    ChangeMetaKeySetActivation(keySet, false);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deactivate storage meta key in crypto store.", e);
  }
}

void CCryptoStore::Dump(const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << "KeySets:" << std::endl;
  util::text_table_t table(out, "|");
  table.set_prefix(CDumpIndent(indent, 1).GetText());
  table.add_column("ID", 32);
  table.add_column("Role", 14);
  table.add_column("Algorithm", 17);
  table.add_column("Keys", 4);
  table.add_column("Rep. records", 12);
  table.add_column("Hint", 100);
  table.print_header();
  keyset_list_t keySets;
  EnumKeySets(keySets);
  for (const auto& keySet : keySets)
    table << keySet->GetId()->ToString() << keySet->GetRoleName() << keySet->GetAlgorithmName()
          << keySet->GetKeys().size() << keySet->GetRepairRecords().size() << HintOf(*keySet);
  table.print_rule();
}

// --- View ------------------------------------------------------------------------

CCryptoStoreView::CCryptoStoreView(const std::weak_ptr<CCryptoStore>& store) : m_store(store) {
  const auto locked = m_store.lock();
  if (!locked) throw exc::runtime_exc_t("Assertion failed: the crypto store of a view is alive");
  locked->SetChangeCallback([this] { Refresh(); });
}

CCryptoStoreView::~CCryptoStoreView() {
  if (const auto store = m_store.lock()) store->ResetChangeCallback();
}

void CCryptoStoreView::Refresh() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_built) Rebuild();
}

crypto::CRuntimeKeyStore* CCryptoStoreView::GetRuntimeKeyStore() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_built) Rebuild();
  return m_keyStore.get();
}

void CCryptoStoreView::Rebuild() {
  const auto store = m_store.lock();
  if (!store) return;
  CCryptoStore::keyset_list_t keySets;
  store->EnumKeySets(keySets);
  auto keyStore = std::make_shared<crypto::CRuntimeKeyStore>();
  keyStore->AddKeySets(keySets);
  m_keyStore = std::move(keyStore);
  m_built = true;
}

}  // namespace stglib::tstg
