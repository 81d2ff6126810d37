// SPDX-License-Identifier: GPL-3.0-or-later
// The storage device number the disk service's drives are mapped by, asked
// of the system's own device.
#include "core/win/vds/device_number.h"

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StorageDeviceNumber, TheFirstPhysicalDriveIsDiskNumberZero) {
  std::uint32_t type = 99;
  std::uint32_t number = 99;
  ASSERT_TRUE(win::GetStorageDeviceNumber(L"\\\\.\\PhysicalDrive0", type, number));
  EXPECT_EQ(type, win::kDeviceTypeDisk);
  EXPECT_EQ(number, 0u);
}

TEST(StorageDeviceNumber, APathThatIsNoDeviceHasNone) {
  const testsupport::temp_dir_t dir;
  std::uint32_t type = 99;
  std::uint32_t number = 99;
  EXPECT_FALSE(win::GetStorageDeviceNumber(L"\\\\.\\PhysicalDrive4711", type, number));
  EXPECT_FALSE(win::GetStorageDeviceNumber(util::utf8_to_wstr(dir / "absent.bin"), type, number));
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(number, 99u);
}

}  // namespace
