// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/runtime_key_store.h"

#include "core/exc/exceptions.h"
#include "core/util/base64.h"
#include "crypto/keyset.h"

namespace crypto {

using lock_t = std::lock_guard<std::recursive_mutex>;

CRuntimeKeyStore::CRuntimeKeyStore() = default;

CRuntimeKeyStore::~CRuntimeKeyStore() = default;

// The lock covers only the lookup. The returned pointer shares ownership, so the object outlives
// its removal from the store, but Release may still wipe its keys meanwhile.
std::shared_ptr<CKeySet> CRuntimeKeyStore::Find(const CKeySetId& id) const {
  lock_t lock(m_mutex);
  const auto found = m_keySets.find(id);
  return found == m_keySets.end() ? nullptr : found->second.keySet;
}

std::shared_ptr<CKeySet> CRuntimeKeyStore::Find(const std::shared_ptr<CKeySetId>& id) const {
  if (!id) throw exc::runtime_exc_t("Key set ID is not specified.");
  return Find(*id);
}

std::shared_ptr<CKeySet> CRuntimeKeyStore::FindByBase64Id(const std::string& text) const {
  if (text.empty()) return nullptr;
  const util::byte_vector_t bytes = util::base64_decode(text);
  // std::copy checks no bounds of its target, so the length has to be settled before it runs.
  if (bytes.size() != CKeySetId::kSize) return nullptr;
  CKeySetId::raw_t raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return Find(CKeySetId(raw));
}

std::shared_ptr<CKeySet> CRuntimeKeyStore::Get(const CKeySetId& id) const {
  std::shared_ptr<CKeySet> found = Find(id);
  if (!found) throw exc::runtime_exc_t("Key set (id: '%1') doesn't exist in runtime store.", id.ToString());
  return found;
}

std::shared_ptr<CKeySet> CRuntimeKeyStore::Get(const std::shared_ptr<CKeySetId>& id) const {
  if (!id) throw exc::runtime_exc_t("Key set ID is not specified.");
  return Get(*id);
}

void CRuntimeKeyStore::SelectByRole(std::uint32_t role, keyset_list_t& out) const {
  lock_t lock(m_mutex);
  for (const auto& [id, entry] : m_keySets)
    if (entry.keySet->GetRole() == role) out.push_back(entry.keySet);
}

void CRuntimeKeyStore::GetAll(keyset_list_t& out) const {
  lock_t lock(m_mutex);
  for (const auto& [id, entry] : m_keySets) out.push_back(entry.keySet->Clone());
}

void CRuntimeKeyStore::ListIds(std::vector<std::string>& out) const {
  lock_t lock(m_mutex);
  for (const auto& [id, entry] : m_keySets) out.push_back(id.ToString());
}

// The caller must hold m_mutex, because the result refers into the map. The identifier is read
// from the copy, so the map key fits the stored content even if the source changes meanwhile. A
// new entry starts with no lease and not kept; an existing one gets the new key set but keeps its
// lease count and flag, so leases already out can still be released.
CRuntimeKeyStore::entry_t& CRuntimeKeyStore::Put(const CKeySet& keySet) {
  std::shared_ptr<CKeySet> copy = keySet.Clone();
  entry_t& entry = m_keySets[CKeySetId::GetOrNull(copy->GetId())];
  entry.keySet = std::move(copy);
  return entry;
}

void CRuntimeKeyStore::Add(const CKeySet& keySet) {
  lock_t lock(m_mutex);
  // Nothing clears the flag again, so a key set leased first and added later survives its last
  // Release.
  Put(keySet).kept = true;
}

void CRuntimeKeyStore::Add(const std::shared_ptr<CKeySet>& keySet) {
  if (!keySet) throw exc::runtime_exc_t("Key set is not specified.");
  Add(*keySet);
}

void CRuntimeKeyStore::AddKeySets(const keyset_list_t& keySets) {
  lock_t lock(m_mutex);
  // Add locks again, which works only because the mutex is recursive. A null in the list throws
  // midway and leaves the key sets before it stored.
  for (const auto& keySet : keySets) Add(keySet);
}

void CRuntimeKeyStore::Lease(const std::shared_ptr<CKeySet>& keySet) {
  if (!keySet) throw exc::runtime_exc_t("Key set is not specified.");
  lock_t lock(m_mutex);
  ++Put(*keySet).leases;
}

void CRuntimeKeyStore::Release(const CKeySetId& id) {
  lock_t lock(m_mutex);
  const auto found = m_keySets.find(id);
  // Without this test a Release too many would wrap the unsigned count to its maximum.
  if (found == m_keySets.end() || found->second.leases == 0) return;
  // The count goes down even for a kept key set. With two leases the first call leaves 1 and
  // returns; the second reaches 0 and goes on unless the entry is kept.
  if (--found->second.leases != 0 || found->second.kept) return;
  // The pointer is moved out first because erase destroys the entry, and the keys are wiped only
  // once no lookup can find them.
  const std::shared_ptr<CKeySet> keySet = std::move(found->second.keySet);
  m_keySets.erase(found);
  keySet->WipeKeys();
}

std::shared_ptr<CRuntimeKeyStore> CRuntimeKeyStore::Clone() const {
  // Only this store is locked, since no other thread knows the copy yet. Its entries are kept with
  // 0 leases, so a Release on the copy changes nothing.
  auto copy = std::make_shared<CRuntimeKeyStore>();
  lock_t lock(m_mutex);
  // A copy is its owner's for good: leases are the process store's business.
  for (const auto& [id, entry] : m_keySets) copy->m_keySets.emplace(id, entry_t{entry.keySet->Clone(), 0, true});
  copy->m_policy1 = m_policy1;
  copy->m_policy2 = m_policy2;
  copy->m_policy3 = m_policy3;
  return copy;
}

// The policy is returned by value, so the copy is complete before the lock is dropped.
io::block::crypto_policy_t CRuntimeKeyStore::GetPolicySlot1() const {
  lock_t lock(m_mutex);
  return m_policy1;
}

io::block::crypto_policy_t CRuntimeKeyStore::GetPolicySlot2() const {
  lock_t lock(m_mutex);
  return m_policy2;
}

io::block::crypto_policy_t CRuntimeKeyStore::GetPolicySlot3() const {
  lock_t lock(m_mutex);
  return m_policy3;
}

void CRuntimeKeyStore::SetPolicySlot1(const io::block::crypto_policy_t& policy) {
  lock_t lock(m_mutex);
  m_policy1 = policy;
}

void CRuntimeKeyStore::SetPolicySlot2(const io::block::crypto_policy_t& policy) {
  lock_t lock(m_mutex);
  m_policy2 = policy;
}

void CRuntimeKeyStore::SetPolicySlot3(const io::block::crypto_policy_t& policy) {
  lock_t lock(m_mutex);
  m_policy3 = policy;
}

}  // namespace crypto
