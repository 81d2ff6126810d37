// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/binary_stream.h"
#include "crypto/keyset.h"

namespace crypto {

// An ordered list of shared key sets; duplicates are allowed and look-ups
// return the first match. No lock of its own: filled by one thread, read
// afterwards (the key sets lock themselves). Held by shared pointers.
//
// Collection record, little-endian: u32 count N, then N key-set records.
class CKeySetCollection {
 public:
  using list_t = std::vector<keyset_ptr_t>;

  CKeySetCollection() = default;
  explicit CKeySetCollection(list_t keySets) : m_keySets(std::move(keySets)) {}

  keyset_ptr_t FindById(const CKeySetId& id) const;
  // "Keyset '%1' not found." on a miss.
  keyset_ptr_t GetById(const CKeySetId& id) const;
  // Clones of the matching entries, in order.
  std::shared_ptr<CKeySetCollection> SelectByRole(std::uint32_t role) const;
  std::shared_ptr<CKeySetCollection> SelectByAlgorithm(std::uint32_t algorithm) const;
  std::shared_ptr<CKeySetCollection> CloneAll() const;
  // A clone of the first match, or null.
  keyset_ptr_t FindFirstByRole(std::uint32_t role) const;
  keyset_ptr_t CloneFirst() const;
  bool HasRole(std::uint32_t role) const;
  // Both true for an empty collection.
  bool HasNoKeys() const;
  bool AllHaveKeys() const;
  bool IsEmpty() const { return m_keySets.empty(); }
  std::size_t Size() const { return m_keySets.size(); }

  // The other's key sets, shared, in order.
  void Append(const CKeySetCollection& other);
  void PushBack(const keyset_ptr_t& keySet) { m_keySets.push_back(keySet); }
  void PushFront(const keyset_ptr_t& keySet) { m_keySets.insert(m_keySets.begin(), keySet); }
  const list_t& GetList() const { return m_keySets; }
  list_t& GetList() { return m_keySets; }

  // Same number of entries, equal (CKeySet::IsSame) pairwise after sorting
  // both by identifier.
  bool IsSame(const CKeySetCollection& other) const;

  // The shortest chain of repair records by which `to` can be recovered
  // from `from`: a collection starting with `from` and ending with `to`,
  // each entry a master of the next; null when there is none.
  static std::shared_ptr<CKeySetCollection> FindKeyPath(const CKeySetCollection& all, const keyset_ptr_t& from,
                                                        const keyset_ptr_t& to);

  void Serialize(io::binary_stream_tt& stream) const;
  void Serialize(const std::shared_ptr<io::io_dev_t>& device) const;
  // The count is checked against the bytes left; a failure leaves nothing.
  static std::shared_ptr<CKeySetCollection> Deserialize(io::binary_stream_tt& stream);
  static std::shared_ptr<CKeySetCollection> Deserialize(const std::shared_ptr<io::io_dev_t>& device);

 private:
  list_t m_keySets;
};

using keyset_collection_ptr_t = std::shared_ptr<CKeySetCollection>;

// The key sets a restore needs (first list) and auxiliary key sets that may
// help to recover them (second list). Filled through AddKeySet and
// AddAuxKeySet, an identifier occurs at most once over both lists, and a key
// set once in the first list never moves to the second.
//
// Record with protocol-flags bit 0 set: u16 cookie 0xC95F (bytes 5F C9),
// the first list's collection record, the second list's. With bit 0 clear:
// one collection record of the first list followed by the second, all read
// back into the first list.
class CRestoreKeySetCollection {
 public:
  static constexpr std::uint16_t kCookie = 0xC95F;
  static constexpr std::uint32_t kSplitListsFlag = 1;

  CRestoreKeySetCollection();

  CKeySetCollection& GetKeySets() { return *m_keySets; }
  const CKeySetCollection& GetKeySets() const { return *m_keySets; }
  CKeySetCollection& GetAuxKeySets() { return *m_auxKeySets; }
  const CKeySetCollection& GetAuxKeySets() const { return *m_auxKeySets; }

  // An entry of the same identifier already present (first list, then
  // second) is replaced by a copy merging both sets' repair records, which
  // goes to the first list.
  void AddKeySet(const keyset_ptr_t& keySet);
  // The same, but a merged entry stays in the list it came from and a new
  // one goes to the second list.
  void AddAuxKeySet(const keyset_ptr_t& keySet);
  void AppendPair(const CRestoreKeySetCollection& other);
  bool IsEmpty() const { return m_keySets->IsEmpty(); }
  void Clear();

  void Serialize(io::binary_stream_tt& stream, std::uint32_t protocolFlags) const;
  void Serialize(const std::shared_ptr<io::io_dev_t>& device, std::uint32_t protocolFlags) const;
  static std::shared_ptr<CRestoreKeySetCollection> Deserialize(io::binary_stream_tt& stream,
                                                               std::uint32_t protocolFlags);
  static std::shared_ptr<CRestoreKeySetCollection> Deserialize(const std::shared_ptr<io::io_dev_t>& device,
                                                               std::uint32_t protocolFlags);

 private:
  static keyset_ptr_t TakeById(CKeySetCollection& list, const CKeySetId& id);

  std::shared_ptr<CKeySetCollection> m_keySets;
  std::shared_ptr<CKeySetCollection> m_auxKeySets;
};

using restore_collection_ptr_t = std::shared_ptr<CRestoreKeySetCollection>;

}  // namespace crypto
