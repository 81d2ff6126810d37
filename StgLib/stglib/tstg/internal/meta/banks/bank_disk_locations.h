// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "core/crypto/keyset_id.h"

namespace stglib::tstg {

// One disk copy of a bank: the area a slot's bank table names and the copy's CRC.
struct SBankLocation {
  crypto::CKeySetId keySetId;  // the null id for a plain copy or when not known
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
};

// The disk copies of one bank, one per snapshot slot, shared by the bank and
// its snapshots. A copy known only from a slot's bank table has no known key
// set (the table does not store it). No lock: the banks pool serialises use.
class CBankDiskLocations {
 public:
  // Inserts or replaces the slot's entry.
  void Register(std::uint64_t slot, const SBankLocation& location, bool keySetKnown);
  // Appends the offsets in ascending slot order.
  void GetOffsets(std::list<std::uint64_t>& offsets) const;
  // Whether some copy is under another key set than keySetId; a copy whose
  // key set is not known fails with "Bank at offset [%1] is not loaded".
  bool HasOtherKeySet(const crypto::CKeySetId& keySetId) const;

  std::size_t GetCount() const { return m_entries.size(); }
  // The slot's location, or null.
  const SBankLocation* Find(std::uint64_t slot) const;

 private:
  struct entry_t {
    SBankLocation location;
    bool keySetKnown;
  };

  std::map<std::uint64_t, entry_t> m_entries;
};

}  // namespace stglib::tstg
