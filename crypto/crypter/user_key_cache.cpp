// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/user_key_cache.h"

#include <algorithm>

namespace alglib::crypter {

namespace {

// Compares every byte whatever the first difference: the time taken must not
// tell how much of a password matched.
bool same_bytes(const crypto::sec_array_t& a, const crypto::sec_array_t& b) {
  // The loop indexes both buffers up to a.size(), so the sizes must be equal first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR and can't cancel out: 0x41 against 0x43 leaves 0x02 set,
  // whatever the later bytes are.
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

}  // namespace

CUserKeyCache& CUserKeyCache::Instance() {
  // Built on the first call; C++ makes this initialization happen once even when threads race to
  // it.
  static CUserKeyCache cache;
  return cache;
}

CUserKeyCache::~CUserKeyCache() { Clear(); }

// The caller must hold m_lock, and the iterator is good only until m_entries changes. The integers
// are compared first, so the byte comparisons run only for entries that match on both.
CUserKeyCache::entries_t::iterator CUserKeyCache::FindEntry(const crypto::sec_array_t& password,
                                                            const crypto::sec_array_t& salt, int iterations,
                                                            std::uint32_t algorithm) {
  return std::find_if(m_entries.begin(), m_entries.end(), [&](const entry_t& entry) {
    return entry.iterations == iterations && entry.algorithm == algorithm && same_bytes(entry.salt, salt) &&
           same_bytes(entry.password, password);
  });
}

crypto::keyset_ptr_t CUserKeyCache::Find(const crypto::sec_array_t& password, const crypto::sec_array_t& salt,
                                         int iterations, std::uint32_t algorithm) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = FindEntry(password, salt, iterations, algorithm);
  if (found == m_entries.end()) return nullptr;
  // A hit counts as a use. The clock grows with each stamp, so no two entries share a lastUse
  // value.
  found->lastUse = ++m_clock;
  return found->keySet->CloneWithKeyCopies();
}

void CUserKeyCache::Put(const crypto::sec_array_t& password, const crypto::sec_array_t& salt, int iterations,
                        std::uint32_t algorithm, const crypto::keyset_ptr_t& userKeySet) {
  // A null set or one without keys is ignored, and an entry already cached for these inputs stays.
  if (!userKeySet || !userKeySet->HasKeys()) return;
  // Copied before the lock is taken, so other threads don't wait for it.
  crypto::keyset_ptr_t copy = userKeySet->CloneWithKeyCopies();
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = FindEntry(password, salt, iterations, algorithm);
  if (found != m_entries.end()) {
    // These keys are the cache's own copies, so wiping them leaves sets handed out by Find intact.
    WipeKeys(*found);
    found->keySet = std::move(copy);
    found->lastUse = ++m_clock;
    return;
  }
  if (m_entries.size() >= kMaxEntries) {
    // With eight entries stamped 1 to 8, a Find that hits the first restamps it 9, and the next
    // new entry then evicts the one stamped 2.
    const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                         [](const entry_t& a, const entry_t& b) { return a.lastUse < b.lastUse; });
    WipeKeys(*oldest);
    m_entries.erase(oldest);
  }
  entry_t entry;
  entry.password = password;
  entry.salt = salt;
  entry.iterations = iterations;
  entry.algorithm = algorithm;
  entry.keySet = std::move(copy);
  entry.lastUse = ++m_clock;
  m_entries.push_back(std::move(entry));
}

void CUserKeyCache::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (entry_t& entry : m_entries) WipeKeys(entry);
  m_entries.clear();
}

std::size_t CUserKeyCache::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.size();
}

void CUserKeyCache::WipeKeys(entry_t& entry) {
  if (entry.keySet) entry.keySet->WipeKeys();
}

}  // namespace alglib::crypter
