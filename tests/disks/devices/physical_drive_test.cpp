// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/physical_drive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/hard_disk_device_path.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace physical_drive_test {
namespace {

using disklib::win_dev::CPhysicalDriveDisk;
using testdev::device_answers_t;
using testdev::fake_vds_disk_t;
using testdev::scratch_file_t;
using testdev::test_device_platform_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kDrive = "\\\\.\\PhysicalDrive3";

struct fixture_t {
  explicit fixture_t(device_answers_t answers = {})
      : file(testdev::pattern_bytes(8192)), platform(std::make_shared<test_device_platform_t>()) {
    // The platform gets the path of the scratch file, so `file` is declared before `platform`:
    // members are destroyed in reverse order, and the file outlasts the platform that refers to
    // it.
    test_device_platform_t::device_t device{file.path(), std::move(answers)};
    // Preparation looks the disk up by this number, so tests that expect it to succeed file their
    // fake disk under 3.
    device.deviceNumber = 3;
    platform->Add(kDrive, device);
  }
  scratch_file_t file;
  testdev::scoped_device_platform_t platform;
};

TEST(PhysicalDrives, OpenersChooseModeAndAccessByPathForm) {
  fixture_t fixture;
  auto disk = std::make_shared<fake_vds_disk_t>(4, 0);
  // Status 4 and no flags mean offline and writable already, so the cases that prepare the disk
  // connect but need no change to it.
  fixture.platform->vds->packDisks[3] = disk;
  struct case_t {
    const char* name;
    // Deferred so that each open runs inside the loop, after the counters have been cleared for
    // its case.
    std::function<std::shared_ptr<io::disk::disk_t>()> open;
    bool readOnly;
    bool async;
    int vdsConnections;
  };
  const case_t cases[] = {
      {"harddiskdevice, asynchronous", [] { return disklib::win_dev::CreateHardDiskDevice({kDrive, true}, true); },
       true, true, 0},
      {"harddiskdevice, synchronous", [] { return disklib::win_dev::CreateHardDiskDevice({kDrive, false}, true); },
       true, false, 0},
      {"harddiskdevice, writable ignores the flag and prepares",
       [] { return disklib::win_dev::CreateHardDiskDevice({kDrive, true}, false); }, false, false, 1},
      {"device path, read-only", [] { return disklib::win_dev::CreateDevice(kDrive, false); }, true, false, 0},
      {"device path, writable without preparation",
       [] { return disklib::win_dev::CreateWritableDevice(kDrive, false); }, false, false, 0},
      {"hot-add path, writable with preparation",
       [] { return disklib::win_dev::CreateWritableDevice(kDrive, true); }, false, false, 1},
  };
  for (const auto& c : cases) {
    fixture.platform->opens.clear();
    fixture.platform->vds->connections = 0;
    auto device = std::dynamic_pointer_cast<CPhysicalDriveDisk>(c.open());
    ASSERT_TRUE(device) << c.name;
    // Exactly one open shows that the access mode is settled before the drive is opened, with no
    // second open to change it.
    ASSERT_EQ(fixture.platform->opens.size(), 1u) << c.name;
    EXPECT_EQ(fixture.platform->opens[0].readOnly, c.readOnly) << c.name;
    EXPECT_EQ(fixture.platform->opens[0].async, c.async) << c.name;
    // The device's own answer must agree with the flag its handle was opened with.
    EXPECT_EQ(device->IsAsyncIoEnabled(), c.async) << c.name;
    EXPECT_EQ(fixture.platform->vds->connections, c.vdsConnections) << c.name;
  }
}

TEST(PhysicalDrives, WritableOpenRefusesAWriteProtectedDriveAndWarnsOnOtherErrors) {
  device_answers_t protectedDrive;
  protectedDrive.writableError = disklib::win_dev::kErrorWriteProtect;
  fixture_t refused(protectedDrive);
  // Preparation is off, so the refusal comes from the open itself. The text holds both the cause
  // and the outer message that names the path.
  const std::string what = testsupport::what_of([] { disklib::win_dev::CreateWritableDevice(kDrive, false); });
  EXPECT_THAT(what, HasSubstr("Physical drive is read-only."));
  EXPECT_THAT(what, HasSubstr("Failed to open device '\\\\.\\PhysicalDrive3' for writing."));

  device_answers_t unknown;
  unknown.writableError = 1;
  // This fixture is set up while `refused` is still alive; locals are destroyed in reverse order,
  // so the two platform scopes nest.
  fixture_t warned(unknown);
  log_capture_t log;
  // An error other than write protection leaves the drive usable: a disk is returned and the doubt
  // goes to the log, which is why the capture starts first.
  EXPECT_TRUE(disklib::win_dev::CreateWritableDevice(kDrive, false));
  EXPECT_THAT(log.text(), HasSubstr("Cannot ensure physical drive '\\\\.\\PhysicalDrive3' is writeable"));
}

TEST(PhysicalDrives, PreparationTakesTheDiskOfflineAndClearsReadOnlyOnlyWhereNeeded) {
  struct case_t {
    const char* name;
    std::uint32_t family;
    // In these cases 4 is offline and 1 is online. Flag 0x40 marks the disk read-only and shows up
    // in the recorded call as decimal 64, hence "clear 64".
    std::uint32_t status;
    std::uint32_t flags;
    // Chooses which of the two maps gets the disk. The other stays empty, so the lookup has to
    // cover unallocated disks as well as those in packs.
    bool unallocated;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const case_t cases[] = {
      {"already offline and writable", 10000, 4, 0, false, {},
       {"Disk \\\\.\\PhysicalDrive3 is offline already.", "Disk \\\\.\\PhysicalDrive3 is writable already. "}},
      {"online and read-only", 10000, 1, 0x40, true, {"offline", "clear 64"},
       {"Taking disk \\\\.\\PhysicalDrive3 offline.",
        "Disk \\\\.\\PhysicalDrive3 is read only. Making disk writable."}},
      {"Server 2003 skips the offline step", 520, 1, 0x40, false, {"clear 64"},
       {"Disk \\\\.\\PhysicalDrive3 is read only. Making disk writable."}},
  };
  for (const auto& c : cases) {
    fixture_t fixture;
    fixture.platform->versionFamily = c.family;
    auto disk = std::make_shared<fake_vds_disk_t>(c.status, c.flags);
    (c.unallocated ? fixture.platform->vds->unallocatedDisks : fixture.platform->vds->packDisks)[3] = disk;
    log_capture_t log;
    disklib::win_dev::EnsureDiskOfflineAndWritable(kDrive);
    // Compares the whole sequence, so an extra call fails as well as a missing one, and the disk
    // must go offline before its flag is cleared. For family 520 this also shows that no offline
    // call was made.
    EXPECT_EQ(disk->calls, c.calls) << c.name;
    EXPECT_THAT(log.text(), HasSubstr("Disk \\\\.\\PhysicalDrive3 device number 3.")) << c.name;
    for (const auto& line : c.lines) EXPECT_THAT(log.text(), HasSubstr(line)) << c.name;
  }
}

TEST(PhysicalDrives, PreparationRefusesOtherDevicesAndUnknownDisksBeforeChangingAnything) {
  fixture_t fixture;
  auto disk = std::make_shared<fake_vds_disk_t>(1, 0x40);
  // Filed under 4 while the drive reports 3, so this disk would record any change made to the
  // wrong one.
  fixture.platform->vds->packDisks[4] = disk;

  fixture.platform->Device(kDrive).deviceType = 2;  // a CD-ROM drive
  // The three messages come from nested steps: the type check fails, preparation adds its context,
  // and the opener adds the path it was asked to write to.
  std::string what = testsupport::what_of([] { disklib::win_dev::CreateWritableDevice(kDrive, true); });
  EXPECT_THAT(what, HasSubstr("[\\\\.\\PhysicalDrive3] is not a disk device"));
  EXPECT_THAT(what, HasSubstr("Failed to prepare '\\\\.\\PhysicalDrive3' for writing."));
  EXPECT_THAT(what, HasSubstr("Failed to open device '\\\\.\\PhysicalDrive3' for writing."));

  // Type 7 passes the disk check, so the next call gets as far as the lookup and fails there on
  // number 3.
  fixture.platform->Device(kDrive).deviceType = 7;
  what = testsupport::what_of([] { disklib::win_dev::EnsureDiskOfflineAndWritable(kDrive); });
  EXPECT_THAT(what, HasSubstr("There is no VDS disk with number 3."));

  // With the query itself failing, neither type nor number is available, so this error comes ahead
  // of the two above.
  fixture.platform->Device(kDrive).deviceNumberError = 5;
  what = testsupport::what_of([] { disklib::win_dev::EnsureDiskOfflineAndWritable(kDrive); });
  EXPECT_THAT(what, HasSubstr("Failed to retrieve the device type and number."));
  // The disk and platform are shared by all three attempts, so these last checks cover each of
  // them. No recorded open also shows that CreateWritableDevice prepares the disk before opening
  // it.
  EXPECT_THAT(disk->calls, IsEmpty());
  EXPECT_TRUE(fixture.platform->opens.empty());
}

TEST(PhysicalDrives, PartitionAsksForExtendedAccessAndGoesOnWithoutIt) {
  device_answers_t answers;
  answers.extendedAccessError = 1;
  fixture_t fixture(answers);
  log_capture_t log;
  // The refused request must not make the constructor throw; it is made once and the failure is
  // logged with its system error.
  disklib::win_dev::CPartitionDevice partition(kDrive, true, false);
  EXPECT_EQ(fixture.platform->handles.at(kDrive)->extendedAccessCalls, 1);
  EXPECT_THAT(log.text(), HasSubstr("Unable to enable extended access on a partition/volume "
                                    "'\\\\.\\PhysicalDrive3'. System error 1."));
  std::vector<std::uint8_t> buffer(512);
  // Passes if the read does not throw, which shows the partition still works without extended
  // access.
  partition.Read(512, 512, buffer.data());
}

TEST(PhysicalDrives, HandleRegistryKeepsPhysicalDrivesOnly) {
  using namespace disklib::win_dev::drive_handles;
  // The lower-case spelling is accepted as a physical drive, and the path is later returned as it
  // was registered.
  Register(0x10, "\\\\.\\physicaldrive0");
  Register(0x20, "\\\\.\\C:");
  Register(0x30, "\\\\?\\Volume{1}");
  // Lookup leaves its result behind for GetCurrentDevicePath to return, so the two calls go in
  // this order.
  Lookup(0x10);
  EXPECT_EQ(GetCurrentDevicePath(), "\\\\.\\physicaldrive0");
  // Registering a handle value again replaces its path, as needed when a value is reused for
  // another drive.
  Register(0x10, "\\\\.\\PhysicalDrive5");
  Lookup(0x10);
  EXPECT_EQ(GetCurrentDevicePath(), "\\\\.\\PhysicalDrive5");
  // A miss has to clear the result of the previous lookup; otherwise PhysicalDrive5 would still be
  // reported for this volume handle.
  Lookup(0x20);
  EXPECT_EQ(GetCurrentDevicePath(), "");
  Lookup(0x30);
  EXPECT_EQ(GetCurrentDevicePath(), "");
  // Once forgotten, the handle misses like one that was never kept, and the registry holds none of
  // this test's entries afterwards.
  Forget(0x10);
  Lookup(0x10);
  EXPECT_EQ(GetCurrentDevicePath(), "");
}

}  // namespace
}  // namespace physical_drive_test
