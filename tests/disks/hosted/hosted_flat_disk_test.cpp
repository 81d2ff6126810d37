// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hosted/hosted_flat_disk.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/disk_path_dispatcher.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

// Opens a 10000-byte image, which is no multiple of 512, so the size checks also show that the
// length is reported in bytes and not rounded to sectors.
TEST(HostedFlatDisk, ReadsTheImageAndRefusesShortReadsAndWrites) {
  testsupport::temp_dir_t dir;
  const auto bytes = disks_test::pattern(0, 10000);
  testsupport::write_file(dir / "disk.img", std::string(bytes.begin(), bytes.end()));
  // The dispatcher opens flat disks read-only even when asked writable.
  const auto disk = disklib::CreateDiskByPath("HOSTED://" + (dir / "disk.img"), false, nullptr);
  EXPECT_EQ(disk->GetDiskSize(), 10000u);
  EXPECT_EQ(disk->SafeGetDiskSize4Log(), 10000u);
  EXPECT_EQ(disk->GetPath4Log(), "flat disk [" + (dir / "disk.img") + "]");
  std::vector<std::uint8_t> got(4000);
  // Ends exactly at byte 10000, the furthest a full read can reach.
  disk->Read(6000, 4000, got.data());
  EXPECT_EQ(got, disks_test::pattern(6000, 4000));
  // One byte further: 6001 + 4000 = 10001, so the host file yields 3999 bytes, and the disk must
  // throw instead of passing on a partial buffer.
  const std::string shortRead = testsupport::what_of([&] { disk->Read(6001, 4000, got.data()); });
  EXPECT_NE(shortRead.find("Failed to read data from flat disk."), std::string::npos) << shortRead;
  EXPECT_NE(shortRead.find("Failed to read [4000] bytes from flat disk. Offset: [6001]. Read result: [3999]."),
            std::string::npos)
      << shortRead;
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(0, 1, got.data()); }), "Failed to write read only file");
  EXPECT_NE(testsupport::first_msg_of([&] { disk->Resize(100); }), testsupport::kNoException);
  // The refused resize must also have left the file at its old length.
  EXPECT_EQ(testsupport::read_file(dir / "disk.img").size(), 10000u);
}

TEST(HostedFlatDisk, WritableDiskWritesAndResizesAnExistingFileOnly) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "disk.img", std::string(4096, '\0'));
  // Constructed directly, since the dispatcher would give a read-only disk.
  disklib::hosted::CHostedFlatDisk disk(dir / "disk.img", false);
  const auto bytes = disks_test::pattern(0, 100);
  // Crosses the old end: 4000 + 100 = 4100 is past 4096, so the write itself must grow the file.
  disk.Write(4000, 100, bytes.data());
  EXPECT_EQ(disk.GetDiskSize(), 4100u);
  disk.Resize(8192);
  // The disk is still open here, so its writes must be visible to another reader before it closes,
  // and growing to 8192 must keep them.
  EXPECT_EQ(testsupport::read_file(dir / "disk.img").substr(4000, 100), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(disk.GetDiskSize(), 8192u);
  // The constructor takes a path with the scheme too, and the message repeats it as given.
  const std::string missing = testsupport::what_of([&] { disklib::hosted::CHostedFlatDisk("hosted://" + (dir / "none"), false); });
  EXPECT_NE(missing.find("Failed to open flat disk [hosted://" + (dir / "none") + "]. Is read-only mode: [false]."),
            std::string::npos)
      << missing;
  // Opening for writing must not create a missing image.
  EXPECT_FALSE(testsupport::exists(dir / "none"));
}

}  // namespace
