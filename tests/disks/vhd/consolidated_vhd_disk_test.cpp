// SPDX-License-Identifier: GPL-3.0-or-later
// The "consolidatedVhd://" text: folder and file name of the top unit.
#include "disks/vhd/consolidated_vhd_disk.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ConsolidatedVhdDisk, PathSplitsAtTheLastSeparator) {
  struct case_t {
    std::wstring text;
    bool parsed;
    std::wstring folder, file;
  } cases[] = {
      // Empty texts as {}, not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal
      // for a read past it (a false -Warray-bounds).
      {L"consolidatedVhd:///backups/vm/disk.vhd", true, L"/backups/vm", L"disk.vhd"},
      {L"CONSOLIDATEDVHD://C:\\backups\\disk.vhd", true, L"C:\\backups", L"disk.vhd"},
      {L"consolidatedvhd://disk.vhd", true, {}, L"disk.vhd"},
      {L"consolidatedVhd:/disk.vhd", false, {}, {}},
      {L"/backups/disk.vhd", false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto parts = disklib::ParseConsolidatedVhdPath(c.text);
    ASSERT_EQ(parts != nullptr, c.parsed);
    if (!parts) continue;
    EXPECT_EQ(parts->first, c.folder);
    EXPECT_EQ(parts->second, c.file);
  }
}

}  // namespace
