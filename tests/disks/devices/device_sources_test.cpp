// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_sources.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/xml/xml_document.h"
#include "disks/devices/volume_device.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "tests/disks/devices/test_device_handle.h"

namespace device_sources_test {
namespace {

using disklib::emulation::SetWindowsSourceOpener;
using disklib::emulation::windows_source_t;

// The device openers in place of the build's for the test's life.
class installed_openers_t {
 public:
  installed_openers_t() {
    // The setter hands back the opener it replaces. Slots 0, 1 and 2 hold volume, partition and
    // disk extent, and the destructor has to restore them in the same pairing.
    m_previous[0] = SetWindowsSourceOpener(windows_source_t::volume, disklib::win_dev::OpenVolumeSource);
    m_previous[1] = SetWindowsSourceOpener(windows_source_t::partition, disklib::win_dev::OpenPartitionSource);
    m_previous[2] = SetWindowsSourceOpener(windows_source_t::disk_extent, disklib::win_dev::OpenDiskExtentSource);
  }
  ~installed_openers_t() {
    SetWindowsSourceOpener(windows_source_t::volume, m_previous[0]);
    SetWindowsSourceOpener(windows_source_t::partition, m_previous[1]);
    SetWindowsSourceOpener(windows_source_t::disk_extent, m_previous[2]);
  }

 private:
  disklib::emulation::windows_source_opener_t m_previous[3];
};

// Passes on the UnderlyingDevice element itself rather than its child, so that settings on the
// element, such as SkipBadBlocks, reach the opening code along with the child that names the
// source.
std::shared_ptr<io::disk::disk_t> OpenSource(const std::string& xml, bool readOnly,
                                             const std::shared_ptr<disklib::emulation::CEmulatedDiskIoNotifier>& notifier) {
  const auto document = xml::document_t::parse(xml);
  return disklib::emulation::OpenUnderlyingDevice(xml::node_t(document).get_child("UnderlyingDevice"), readOnly,
                                                  notifier, false);
}

TEST(DeviceSources, EmulatedDiskSourcesOpenAsDevicesWithTheirSettings) {
  testdev::scratch_file_t file(testdev::pattern_bytes(1048576));
  testdev::scoped_device_platform_t platform(std::make_shared<testdev::test_device_platform_t>());
  testdev::device_answers_t volume;
  // 256 clusters of 4096 bytes make 1048576, the size of the scratch file behind the volume, so
  // the two must change together.
  volume.clusters = disklib::win_dev::volume_cluster_facts_t{0, 256, 4096};
  volume.badExtents = {{1, 3}};
  platform->Add("\\\\.\\C:", {file.path(), volume});
  platform->Add("\\\\.\\PhysicalDrive2", {file.path(), {}});
  installed_openers_t openers;
  auto notifier = std::make_shared<disklib::emulation::CEmulatedDiskIoNotifier>(nullptr);

  auto disk = OpenSource(R"(<UnderlyingDevice SkipBadBlocks="true"><Volume Path="\\.\C:" Lock="true"/></UnderlyingDevice>)",
                         false, notifier);
  auto device = std::dynamic_pointer_cast<disklib::win_dev::CVolumeDevice>(disk);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->IsLocked());
  // The bad extent {1, 3} comes out as cluster 3 alone: 3 * 4096 = 12288 up to 16384.
  EXPECT_EQ(device->GetUnreadableRegions(), (std::vector<util::rangeset_t>{{12288, 16384}}));
  EXPECT_FALSE(platform->opens.back().readOnly);

  // The local `device` still holds the locked volume while the same path is opened again; the
  // Partition element, not the path, decides that a CPartitionDevice is made.
  disk = OpenSource(R"(<UnderlyingDevice><Partition Path="\\.\C:"/></UnderlyingDevice>)", true, notifier);
  EXPECT_TRUE(std::dynamic_pointer_cast<disklib::win_dev::CPartitionDevice>(disk));
  EXPECT_EQ(platform->handles.at("\\\\.\\C:")->extendedAccessCalls, 1);

  disk = OpenSource(
      R"(<UnderlyingDevice><DiskExtent Path="\\.\PhysicalDrive2" Offset="4096" Length="8192"/></UnderlyingDevice>)",
      false, notifier);
  // The size is the Length attribute, not the 1048576 bytes of the file behind the drive.
  EXPECT_EQ(disk->GetDiskSize(), 8192u);
  // The extent is opened read-only even though the call above passed false for readOnly.
  EXPECT_TRUE(platform->opens.back().readOnly);
  std::vector<std::uint8_t> buffer(512);
  disk->Read(0, 512, buffer.data());
  // Offset 0 of the extent is byte 4096 of the drive, so the expected data is the last 512 bytes
  // of a pattern 4608 bytes long.
  const auto bytes = testdev::pattern_bytes(4096 + 512);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 4096));
}

}  // namespace
}  // namespace device_sources_test
