// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatcher rows of the Windows devices, which only the Windows build has.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/devices/physical_drive.h"
#include "disks/disk_path_dispatcher.h"
#include "tests/disks/devices/test_device_handle.h"

namespace device_rows_test {
namespace {

TEST(WindowsDeviceRows, DevicePathsOpenThroughTheDriveOpeners) {
  testdev::scratch_file_t file(testdev::pattern_bytes(8192));
  testdev::scoped_device_platform_t platform(std::make_shared<testdev::test_device_platform_t>());
  platform->Add("\\\\.\\PhysicalDrive3", {file.path(), {}});
  platform->vds->packDisks[0] = std::make_shared<testdev::fake_vds_disk_t>(4, 0);

  auto disk = disklib::CreateDiskByPath(
      "harddiskdevice://<harddisk path=\"\\\\.\\PhysicalDrive3\" isAsyncRwModeEnabled=\"true\"/>", true, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<disklib::win_dev::CPhysicalDriveDisk>(disk));
  ASSERT_EQ(platform->opens.size(), 1u);
  EXPECT_TRUE(platform->opens[0].async);

  disk = disklib::CreateDiskByPath("\\\\.\\PhysicalDrive3", false, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<disklib::win_dev::CPhysicalDriveDisk>(disk));
  ASSERT_EQ(platform->opens.size(), 2u);
  EXPECT_FALSE(platform->opens[1].readOnly);
  EXPECT_FALSE(platform->opens[1].async);
  EXPECT_EQ(platform->vds->connections, 0);

  disk = disklib::CreateDiskByPath("harddiskdevice://<harddisk path=\"\\\\.\\PhysicalDrive3\"/>", false, nullptr);
  EXPECT_EQ(platform->vds->connections, 1);
}

}  // namespace
}  // namespace device_rows_test
