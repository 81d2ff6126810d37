// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"

#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Keeps a bank's disk copies in a map ordered by slot, which fixes the order in which offsets are
// listed and key sets compared.
void CBankDiskLocations::Register(std::uint64_t slot, const SBankLocation& location, bool keySetKnown) {
  m_entries[slot] = entry_t{location, keySetKnown};
}

void CBankDiskLocations::GetOffsets(std::list<std::uint64_t>& offsets) const {
  for (const auto& [slot, entry] : m_entries) offsets.push_back(entry.location.offset);
}

bool CBankDiskLocations::HasOtherKeySet(const crypto::CKeySetId& keySetId) const {
  for (const auto& [slot, entry] : m_entries) {
    // Thrown only if the walk gets here: a differing copy in a lower slot has already returned
    // true.
    if (!entry.keySetKnown) throw exc::runtime_exc_t("Bank at offset [%1] is not loaded", entry.location.offset);
    if (entry.location.keySetId.NotEquals(keySetId)) return true;
  }
  return false;
}

const SBankLocation* CBankDiskLocations::Find(std::uint64_t slot) const {
  const auto it = m_entries.find(slot);
  // The pointer leads into the map and stays valid when other slots are registered.
  return it == m_entries.end() ? nullptr : &it->second.location;
}

}  // namespace stglib::tstg
