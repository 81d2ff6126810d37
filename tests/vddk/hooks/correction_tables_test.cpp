// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vddk/hooks/correction_tables.h"

namespace disklib::hook {
namespace {

using bytes_t = std::vector<std::uint8_t>;

TEST(CorrectionTables, TheKnownBuildsCarryTheirPatchesInOrder) {
  const auto aio = SelectPatches(AsyncIoPatches(), 0x1A6EE2, true);
  ASSERT_EQ(aio.size(), 2u);
  EXPECT_EQ(aio[0].offset, 0x8B26Eu);
  EXPECT_EQ(aio[0].bytes, (bytes_t{0x90, 0x90}));
  EXPECT_EQ(aio[1].offset, 0x8B27Au);
  EXPECT_EQ(aio[1].bytes, (bytes_t{0x90, 0x90}));

  const auto sata = SelectPatches(SataHotAddPatches(), 0x269B78, false);
  ASSERT_EQ(sata.size(), 1u);
  EXPECT_EQ(sata[0].offset, 0xE1E2Eu);
  EXPECT_EQ(sata[0].bytes, bytes_t(6, 0x90));
}

TEST(CorrectionTables, TheFirstWayTakesOneAndTheAllWayEveryPatchOfTheChecksum) {
  EXPECT_EQ(SelectPatches(AsyncIoPatches(), 0x1A6EE2, false).size(), 1u);
  EXPECT_EQ(SelectPatches(AsyncIoPatches(), 0x1A6EE2, false)[0].offset, 0x8B26Eu);
}

TEST(CorrectionTables, AModuleWhoseChecksumNoTableKnowsGetsNoCorrection) {
  for (const patch_table_t* table : {&AsyncIoPatches(), &SataHotAddPatches(), &NonUniqueUuidPatches(),
                                     &AsyncNfcBlockedPatches(), &PollDefaultCallbackPatches(),
                                     &WorkstationHotAddPatches()}) {
    EXPECT_TRUE(SelectPatches(*table, 0x12345678, true).empty());
    EXPECT_TRUE(SelectPatches(*table, 0, false).empty());
  }
  EXPECT_TRUE(SelectPatches(SataHotAddPatches(), 0x1A6EE2, true).empty()) << "another module's build";
}

TEST(CorrectionTables, APatchIsNeededOnlyWhereTheBytesDiffer) {
  const module_patch_t patch{0x10, {0x90, 0x90}};
  const std::uint8_t same[] = {0x90, 0x90};
  const std::uint8_t half[] = {0x90, 0x74};
  EXPECT_FALSE(PatchNeeded(same, patch));
  EXPECT_TRUE(PatchNeeded(half, patch));
}

}  // namespace
}  // namespace disklib::hook
