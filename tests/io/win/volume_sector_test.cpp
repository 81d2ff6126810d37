// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/volume_sector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace volume_sector_test {

TEST(VolumeSector, EveryListedVolumeIsAVolumeNameAndItsOwnRoot) {
  const auto volumes = win::EnumerateVolumes();
  ASSERT_FALSE(volumes.empty());
  for (const std::wstring& volume : volumes) {
    // The trailing backslash is part of each listed name. The checks below rely on it when they
    // cut off the last character.
    EXPECT_EQ(volume.back(), L'\\');
    EXPECT_TRUE(win::IsVolumeName(volume));
    // Without its backslash it is still the volume.
    EXPECT_TRUE(win::IsVolumeName(volume.substr(0, volume.size() - 1)));
    EXPECT_EQ(win::GetVolumeRoot(volume.substr(0, volume.size() - 1)), volume);
  }
  // A drive root is a path to a volume, not a volume name.
  EXPECT_FALSE(win::IsVolumeName(L"C:\\"));
}

TEST(VolumeSector, AFileOnALocalVolumeHasASectorSizeItsRootGives) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "data.bin";
  testsupport::write_file(path, "x");
  const std::wstring root = win::GetVolumeRoot(util::utf8_to_wstr(path));
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), L'\\');
  std::uint32_t size = 0;
  ASSERT_TRUE(win::GetSectorSize(path, size));
  EXPECT_GE(size, 512u);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0. Zero would pass this
  // as well, but the bound of 512 above rules it out.
  EXPECT_EQ(size & (size - 1), 0u);
}

TEST(VolumeSector, AVolumeThatCannotBeAskedGivesNoSectorSize) {
  // An arbitrary start value, so that the last check can tell that a failed call leaves the output
  // alone.
  std::uint32_t size = 77;
  EXPECT_FALSE(win::GetSectorSize("\\\\nowhere-extract-test\\share\\a.vbk", size));
  EXPECT_EQ(size, 77u);
}

}  // namespace volume_sector_test
