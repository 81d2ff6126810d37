// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/keyset.h"
#include "crypto/sec_buffer.h"

namespace alglib::crypter {

// The user key sets derived from a password, one per (password, salt,
// iteration count, algorithm), kept for the life of the process: every file
// of a backup chain carries a password record with the same salt, and the
// derivation is meant to be slow. Password and keys stay in wiping buffers;
// callers get and give copies of the keys, so a dropped entry wipes its own
// keys at once without touching a caller's. Holds at most kMaxEntries entries, the least recently used
// one goes first. Only derivations that a password record accepted are
// stored (Put), so a wrong password is never kept. Any thread.
class CUserKeyCache {
 public:
  static constexpr std::size_t kMaxEntries = 8;

  static CUserKeyCache& Instance();

  CUserKeyCache() = default;
  ~CUserKeyCache();
  CUserKeyCache(const CUserKeyCache&) = delete;
  CUserKeyCache& operator=(const CUserKeyCache&) = delete;

  // A copy of the cached user key set, or null.
  crypto::keyset_ptr_t Find(const crypto::sec_array_t& password, const crypto::sec_array_t& salt, int iterations,
                            std::uint32_t algorithm);
  void Put(const crypto::sec_array_t& password, const crypto::sec_array_t& salt, int iterations,
           std::uint32_t algorithm, const crypto::keyset_ptr_t& userKeySet);
  // Wipes and drops every entry.
  void Clear();
  std::size_t Size() const;

 private:
  struct entry_t {
    crypto::sec_array_t password;
    crypto::sec_array_t salt;
    int iterations = 0;
    std::uint32_t algorithm = 0;
    crypto::keyset_ptr_t keySet;
    std::uint64_t lastUse = 0;
  };
  using entries_t = std::vector<entry_t>;

  entries_t::iterator FindEntry(const crypto::sec_array_t& password, const crypto::sec_array_t& salt, int iterations,
                                std::uint32_t algorithm);
  static void WipeKeys(entry_t& entry);

  mutable std::mutex m_lock;
  entries_t m_entries;
  std::uint64_t m_clock = 0;
};

}  // namespace alglib::crypter
