// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

namespace crypto {
class CKeySet;
class CKeySetId;
class CRuntimeKeyStore;
}  // namespace crypto

namespace stglib::tstg {

class CDumpIndent;
class CMetaRoots;
class CPagesAllocator;
class CRuntimeStore;
class CStgFormat;
struct SKeySetRec;

// Opens the crypto store's header page, the page the crypto store record of
// the metadata roots names:
//   0x000 u64 root page of the key-set record vector
//   0x008 u64 record count
//   0x010 256 bytes zero when created
class CCryptoStoreHdrAccessor {
 public:
  static constexpr std::uint64_t kRootOffset = 0x000;
  static constexpr std::uint64_t kCountOffset = 0x008;

  CCryptoStoreHdrAccessor(std::shared_ptr<CMetaRoots> roots, std::shared_ptr<CPagesAllocator> allocator);
  page_ro_ptr_t OpenRO() const;
  page_rw_ptr_t OpenRW() const;

 private:
  std::shared_ptr<CMetaRoots> m_roots;
  std::shared_ptr<CPagesAllocator> m_allocator;
};

class CKeySetsVecHdr final : public IMetaVecHdr {
 public:
  CKeySetsVecHdr(std::shared_ptr<CCryptoStoreHdrAccessor> accessor, std::shared_ptr<CPagesAllocator> allocator);
  std::uint64_t GetRootPage() override;
  std::uint64_t GetSize() override;
  void SetSize(std::uint64_t size) override;

 private:
  std::shared_ptr<CCryptoStoreHdrAccessor> m_accessor;
  std::shared_ptr<CPagesAllocator> m_allocator;
};

// The key sets of one storage (the key-set vault): 592-byte records in a
// metadata vector behind the crypto store's header page, each with two meta
// blobs (keys, repair records; -1 when the list is empty):
//   u32 0 (not checked), u32 count n, n keys or repair records as they
//   serialise themselves.
// Saved key sets never carry keys. Without a vault reads find nothing and
// the first save creates it. No lock: the storage serialises its calls.
class CCryptoStore {
 public:
  using keyset_ptr_t = std::shared_ptr<crypto::CKeySet>;
  using keyset_list_t = std::vector<keyset_ptr_t>;
  using change_callback_t = std::function<void()>;

  CCryptoStore(const std::shared_ptr<CRuntimeStore>& runtimeStore, std::shared_ptr<const CStgFormat> format);
  ~CCryptoStore();
  // A store whose vault exists from the start.
  static std::shared_ptr<CCryptoStore> Create(const std::shared_ptr<CRuntimeStore>& runtimeStore,
                                              const std::shared_ptr<const CStgFormat>& format);

  void EnumKeySets(keyset_list_t& keySets);
  keyset_ptr_t FindKeySet(const crypto::CKeySetId& id);
  // anyActivation false: only an active meta key set.
  keyset_ptr_t FindMetaKeySet(bool anyActivation);

  // Stores the key set (without its keys) as the only record of its id, at
  // the end of the vault. The new record and its blobs are written before
  // the older records of that id go, so a failure leaves those unchanged.
  void SaveKeySet(const keyset_ptr_t& keySet, bool active);
  void SaveActiveKeySet(const keyset_ptr_t& keySet) { SaveKeySet(keySet, true); }
  // Merges the key set's repair records into a stored key set of its id.
  void AppendKeySet(const keyset_ptr_t& keySet);
  // "Keyset crypto store is not initialized." without a vault.
  void EraseKeySet(const crypto::CKeySetId& id);
  void RemoveAllKeySets();

  void ChangeMetaKeySetActivation(const keyset_ptr_t& keySet, bool active);
  bool ActivateMetaKeySet();
  bool DeactivateMetaKeySet();

  void Dump(const CDumpIndent& indent, std::ostream& out);

  void SetChangeCallback(change_callback_t callback) { m_callback = std::move(callback); }
  void ResetChangeCallback() { m_callback = nullptr; }

  // Null without a vault.
  std::shared_ptr<IMetaVec<SKeySetRec>> GetKeySetsVec() { return Vault(); }
  std::shared_ptr<IMetaVec<SKeySetRec>> GetOrCreateKeySetsVec();

 private:
  void CreateKeySetsVec();
  void OpenKeySetsVec();
  // The vault's record vector, opened at first use: a storage only read from
  // never reads the bank that holds it.
  const std::shared_ptr<IMetaVec<SKeySetRec>>& Vault();
  keyset_ptr_t LoadKeySet(const SKeySetRec& record);
  // Index of the first record of that role, or false.
  bool FindMetaRecord(bool anyActivation, std::uint64_t& index);
  void EraseRecords(const crypto::CKeySetId& id, std::uint64_t keepIndex);
  void Changed();

  std::shared_ptr<IMetaVec<SKeySetRec>> m_keySets;
  // Two first readers must not both open the vault; once set it changes only on the write path.
  std::mutex m_vaultMutex;
  std::shared_ptr<CMetaRoots> m_roots;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<const CStgFormat> m_format;
  std::shared_ptr<CPagesAllocator> m_blobAllocator;
  change_callback_t m_callback;
};

// Keeps a runtime key store in step with a crypto store: registered as the
// store's change callback, it rebuilds the key store after every change once
// it has been asked for it. Only writes ask, so a storage opened to be read
// from never loads its vault here. The first build and the rebuilds hold the
// view's mutex.
class CCryptoStoreView {
 public:
  explicit CCryptoStoreView(const std::weak_ptr<CCryptoStore>& store);
  ~CCryptoStoreView();
  CCryptoStoreView(const CCryptoStoreView&) = delete;
  CCryptoStoreView& operator=(const CCryptoStoreView&) = delete;

  void Refresh();
  // Valid until the next refresh.
  crypto::CRuntimeKeyStore* GetRuntimeKeyStore();

 private:
  void Rebuild();

  std::weak_ptr<CCryptoStore> m_store;
  std::mutex m_mutex;
  bool m_built = false;
  std::shared_ptr<crypto::CRuntimeKeyStore> m_keyStore;
};

}  // namespace stglib::tstg
