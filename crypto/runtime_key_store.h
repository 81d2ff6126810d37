// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "io/block/crypto_policy.h"

namespace crypto {

class CKeySet;

struct keyset_id_less_t {
  bool operator()(const CKeySetId& a, const CKeySetId& b) const { return a.Less(b); }
};

// The key sets the process has at hand, by identifier. The runtime context
// holds the process's store; recovery works on clones of it.
//
// Every operation holds the store's recursive mutex for its whole run and
// takes key-set mutexes only one at a time under it: the lock order is
// store first, then key set. Each key set put in is a Clone (own lists,
// shared keys and records). A key set added stays for the store's life; one
// that is only leased (a chain's key sets while the chain is read) leaves the
// store with its keys wiped when its last lease is released, so a process
// that reads many chains keeps no key of those it is done with.
class CRuntimeKeyStore {
 public:
  using keyset_list_t = std::vector<std::shared_ptr<CKeySet>>;

  CRuntimeKeyStore();
  ~CRuntimeKeyStore();
  CRuntimeKeyStore(const CRuntimeKeyStore&) = delete;
  CRuntimeKeyStore& operator=(const CRuntimeKeyStore&) = delete;

  // The stored object itself, or null.
  std::shared_ptr<CKeySet> Find(const CKeySetId& id) const;
  // "Key set ID is not specified." for a null pointer.
  std::shared_ptr<CKeySet> Find(const std::shared_ptr<CKeySetId>& id) const;
  // Null for an empty text, a text that does not decode to 16 bytes, or an
  // identifier not stored.
  std::shared_ptr<CKeySet> FindByBase64Id(const std::string& text) const;
  // As Find; a missing key set raises "Key set (id: '%1') doesn't exist in runtime store.".
  std::shared_ptr<CKeySet> Get(const CKeySetId& id) const;
  std::shared_ptr<CKeySet> Get(const std::shared_ptr<CKeySetId>& id) const;

  // Appends the stored objects of that role, in identifier order.
  void SelectByRole(std::uint32_t role, keyset_list_t& out) const;
  // Appends a Clone of every stored key set, in identifier order.
  void GetAll(keyset_list_t& out) const;
  void ListIds(std::vector<std::string>& out) const;

  // Stores a clone under the key set's identifier, replacing what was there.
  void Add(const CKeySet& keySet);
  // "Key set is not specified." for a null pointer.
  void Add(const std::shared_ptr<CKeySet>& keySet);
  // In list order, under one hold of the mutex.
  void AddKeySets(const keyset_list_t& keySets);

  // Stores a clone as Add does and counts one lease of its identifier. A key
  // set added for good (Add) stays whatever its leases.
  void Lease(const std::shared_ptr<CKeySet>& keySet);
  // Undoes one lease. The last one of a key set nothing added for good erases
  // it and wipes its keys, which every clone handed out shares. An identifier
  // without a lease is left alone.
  void Release(const CKeySetId& id);

  // Clones of the key sets and copies of the policy slots.
  std::shared_ptr<CRuntimeKeyStore> Clone() const;

  io::block::crypto_policy_t GetPolicySlot1() const;
  io::block::crypto_policy_t GetPolicySlot2() const;
  io::block::crypto_policy_t GetPolicySlot3() const;
  void SetPolicySlot1(const io::block::crypto_policy_t& policy);
  void SetPolicySlot2(const io::block::crypto_policy_t& policy);
  void SetPolicySlot3(const io::block::crypto_policy_t& policy);

 private:
  struct entry_t {
    std::shared_ptr<CKeySet> keySet;
    std::uint64_t leases = 0;
    bool kept = false;
  };

  entry_t& Put(const CKeySet& keySet);

  mutable std::recursive_mutex m_mutex;
  std::map<CKeySetId, entry_t, keyset_id_less_t> m_keySets;
  io::block::crypto_policy_t m_policy1;
  io::block::crypto_policy_t m_policy2;
  io::block::crypto_policy_t m_policy3;
};

}  // namespace crypto
