// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/correction_tables.h"

#include <cstring>

namespace disklib::hook {
namespace {

// Only the builds whose bytes are known are listed: the rows of the other
// builds belong to library builds that are not at hand, and a build no row
// names is left as it is.
patch_table_t MakeTable(std::initializer_list<std::pair<const std::uint32_t, module_patch_t>> rows) {
  patch_table_t table;
  for (const auto& row : rows) table.insert(row);
  return table;
}

}  // namespace

const patch_table_t& AsyncIoPatches() {
  static const patch_table_t table = MakeTable({
      {0x1A6EE2, {0x8B26E, {0x90, 0x90}}},
      {0x1A6EE2, {0x8B27A, {0x90, 0x90}}},
  });
  return table;
}

const patch_table_t& SataHotAddPatches() {
  static const patch_table_t table = MakeTable({
      {0x269B78, {0xE1E2E, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90}}},
  });
  return table;
}

const patch_table_t& NonUniqueUuidPatches() {
  static const patch_table_t table;
  return table;
}

const patch_table_t& AsyncNfcBlockedPatches() {
  static const patch_table_t table;
  return table;
}

const patch_table_t& PollDefaultCallbackPatches() {
  static const patch_table_t table;
  return table;
}

const patch_table_t& WorkstationHotAddPatches() {
  static const patch_table_t table;
  return table;
}

std::vector<module_patch_t> SelectPatches(const patch_table_t& table, std::uint32_t checksum, bool all) {
  std::vector<module_patch_t> chosen;
  const auto [begin, end] = table.equal_range(checksum);
  for (auto it = begin; it != end; ++it) {
    chosen.push_back(it->second);
    if (!all) break;
  }
  return chosen;
}

bool PatchNeeded(const std::uint8_t* current, const module_patch_t& patch) {
  return std::memcmp(current, patch.bytes.data(), patch.bytes.size()) != 0;
}

}  // namespace disklib::hook
