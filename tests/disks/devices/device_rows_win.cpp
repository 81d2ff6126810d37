// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatcher rows of the Windows devices, which the Windows program
// installs at start-up.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/devices/device_sources.h"
#include "disks/devices/physical_drive.h"
#include "disks/disk_path_dispatcher.h"
#include "tests/disks/devices/test_device_handle.h"

namespace device_rows_test {
namespace {

using disklib::disk_backend_t;
using disklib::emulation::windows_source_t;

// The Windows devices installed for its lifetime; the rows and sources are
// left empty after, as a library caller finds them.
class installed_devices_t {
 public:
  installed_devices_t() { disklib::win_dev::InstallWindowsDeviceBackends(); }
  // Both loops write null instead of putting earlier makers and openers back, so two instances
  // must not overlap: the first one destroyed would empty the rows under the other.
  ~installed_devices_t() {
    for (auto row : {disk_backend_t::harddiskdevice, disk_backend_t::windows_device})
      disklib::SetDiskBackendMaker(row, nullptr);
    for (auto kind : {windows_source_t::volume, windows_source_t::partition, windows_source_t::disk_extent})
      disklib::emulation::SetWindowsSourceOpener(kind, nullptr);
  }
};

TEST(WindowsDeviceRows, DevicePathsOpenThroughTheDriveOpeners) {
  const installed_devices_t devices;
  testdev::scratch_file_t file(testdev::pattern_bytes(8192));
  testdev::scoped_device_platform_t platform(std::make_shared<testdev::test_device_platform_t>());
  platform->Add("\\\\.\\PhysicalDrive3", {file.path(), {}});
  // Status 4 with no flags stands for a disk that is already offline and writable, so preparation
  // finds nothing to change. The disk is filed under 0, not under the 3 in the path, because the
  // lookup goes by the number the device reports, and this device is added without setting one.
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
  // The counter is not reset between opens, so zero covers both so far: the read-only one, and the
  // writable one by bare path, which skips preparation.
  EXPECT_EQ(platform->vds->connections, 0);

  // Write access through the harddiskdevice form does prepare the disk, which accounts for the
  // single connection.
  disk = disklib::CreateDiskByPath("harddiskdevice://<harddisk path=\"\\\\.\\PhysicalDrive3\"/>", false, nullptr);
  EXPECT_EQ(platform->vds->connections, 1);
}

}  // namespace
}  // namespace device_rows_test
