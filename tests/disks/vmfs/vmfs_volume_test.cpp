// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_volume.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/options/options.h"
#include "tests/disks/vmfs/lun_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace vmfs_volume_tests {

using disklib::vmfs_san::lvid_t;
using testing::ElementsAre;
using testing::HasSubstr;
using vmfs_test::lun_table_t;
using vmfs_test::vib_bytes;

// Checks how LUNs are matched to the LVIDs of the VMFS volumes on them, using fake LUNs that
// record their opens and reads. The tests place volume blocks and partition tables at chosen
// offsets, then compare both the resulting map and the order of the reads: fixed offsets from the
// start of the LUN come first, the partition table after them. The last test covers the retry loop
// around this matching, which takes its count and pause from the loaded options.
constexpr std::uint64_t kMiB = 1048576;
const lvid_t kLvidA = {0x3a, 0xd1, 0x8b, 0x4d, 0x6e, 0x5b, 0x3f, 0x6f, 0xc4, 0x26, 0x00, 0x1b, 0x21, 0x85, 0x7b, 0x66};
const lvid_t kLvidB = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An MBR with one partition of the type at the sector.
std::vector<std::uint8_t> Mbr(std::uint8_t type, std::uint32_t startSector, std::uint32_t sectors) {
  std::vector<std::uint8_t> mbr(512, 0);
  mbr[446 + 4] = type;
  for (int i = 0; i < 4; ++i) {
    mbr[446 + 8 + i] = static_cast<std::uint8_t>(startSector >> (8 * i));
    mbr[446 + 12 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xaa;
  return mbr;
}

class VmfsVolumeRecognition : public testing::Test {
 protected:
  // The options outlive a test, so the values set by the retry test are replaced here before
  // another test runs.
  void TearDown() override {
    testsupport::load_options({{"DiskLvidRetryCount", 10}, {"DiskLvidRetryTimeoutMs", 1000}});
  }
  lun_table_t luns;
};

TEST_F(VmfsVolumeRecognition, BlockAtOneMebibyteIsFoundWithoutThePartitionTable) {
  auto lun = luns.Add("lun0", 12 * kMiB, 1);
  lun->Place(kMiB, vib_bytes(kLvidA));
  const auto map = disklib::vmfs_san::MapLvidsToDevices({"lun0"}, luns.Opener());
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(kLvidA), "lun0");
  // A single read: once the first probe finds the block, neither further probes nor the partition
  // table are needed.
  EXPECT_THAT(lun->Calls(), ElementsAre("read 1048576 512"));
  EXPECT_THAT(luns.opens, ElementsAre("lun0 sync"));
}

TEST_F(VmfsVolumeRecognition, ProbesDoubleFromTheBaseAndThenTryThePartition) {
  // A partition at 1 MiB holds its block at 2 MiB: the second probe of base 0.
  auto early = luns.Add("early", 12 * kMiB, 2);
  // Sector 2048 times 512 bytes is 1 MiB.
  early->Place(0, Mbr(0xFB, 2048, 16384));
  early->Place(2 * kMiB, vib_bytes(kLvidA));
  // A partition at 5 MiB holds it at 6 MiB, which only the partition's own probe finds.
  auto late = luns.Add("late", 12 * kMiB, 3);
  late->Place(0, Mbr(0xFB, 10240, 8192));
  late->Place(6 * kMiB, vib_bytes(kLvidB, 6, 9, "second"));
  const auto map = disklib::vmfs_san::MapLvidsToDevices({"early", "late"}, luns.Opener());
  EXPECT_EQ(map.at(kLvidA), "early");
  EXPECT_EQ(map.at(kLvidB), "late");
  EXPECT_THAT(early->Calls(), ElementsAre("read 1048576 512", "read 2097152 512"));
  const auto calls = late->Calls();
  // Guards the iterator arithmetic below. The reads between the fourth probe and the last are left
  // open, so the test does not fix how the partition table is read.
  ASSERT_GE(calls.size(), 5u);
  // The offsets double from 1 MiB while they fit the 12 MiB LUN; 16 MiB would lie past its end.
  // The block at 6 MiB is then found at the partition start, 10240 * 512 = 5 MiB, plus 1 MiB.
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ElementsAre("read 1048576 512", "read 2097152 512", "read 4194304 512", "read 8388608 512"));
  EXPECT_EQ(calls.back(), "read 6291456 512");
}

TEST_F(VmfsVolumeRecognition, SmallLunsAreProbedOnlyWithinTheirBytes) {
  // Probes past the end carry no block: a 3 MiB LUN is not failed by a read at 4 MiB.
  auto small = luns.Add("small", 3 * kMiB, 4);
  // Sector 256 is 128 KiB, so the partition's first probe falls at 128 KiB + 1 MiB, where the
  // block is placed. From base 0 just the probes at 1 MiB and 2 MiB fit into the LUN, and both
  // miss.
  small->Place(0, Mbr(0xFB, 256, 2048));
  small->Place(128 * 1024 + kMiB, vib_bytes(kLvidB));
  EXPECT_EQ(disklib::vmfs_san::MapLvidsToDevices({"small"}, luns.Opener()).at(kLvidB), "small");
}

TEST_F(VmfsVolumeRecognition, FourKibibyteLunsAreProbedInWholeUnits) {
  auto lun = luns.Add("4kn", 12 * kMiB, 5, 4096);
  lun->Place(kMiB, vib_bytes(kLvidA));
  EXPECT_EQ(disklib::vmfs_san::MapLvidsToDevices({"4kn"}, luns.Opener()).at(kLvidA), "4kn");
  // The read grows from 512 bytes to one whole 4096-byte unit.
  EXPECT_THAT(lun->Calls(), ElementsAre("read 1048576 4096"));
}

// The partition table of a LUN that takes only whole 4096-byte units was
// read in 512-byte pieces: the LUN refused them and the VMFS partition was
// never found.
TEST_F(VmfsVolumeRecognition, FourKibibyteLunsReadTheirPartitionTableInWholeUnits) {
  auto lun = luns.Add("4kn", 12 * kMiB, 12, 4096);
  // The start sector still counts 512 bytes on this LUN: 10240 gives 5 MiB, whereas 4096-byte
  // sectors would give 40 MiB, past the end.
  lun->Place(0, Mbr(0xFB, 10240, 8192));
  lun->Place(6 * kMiB, vib_bytes(kLvidB));
  EXPECT_EQ(disklib::vmfs_san::MapLvidsToDevices({"4kn"}, luns.Opener()).at(kLvidB), "4kn");
  const auto calls = lun->Calls();
  ASSERT_GE(calls.size(), 6u);
  // Index 4 follows the four probes at 1, 2, 4 and 8 MiB.
  EXPECT_EQ(calls[4], "read 0 4096");
  EXPECT_EQ(calls.back(), "read 6291456 4096");
}

TEST_F(VmfsVolumeRecognition, TheFirstPathOfAnLvidIsKept) {
  luns.Add("a", 12 * kMiB, 6)->Place(kMiB, vib_bytes(kLvidA));
  luns.Add("b", 12 * kMiB, 7)->Place(kMiB, vib_bytes(kLvidA));
  const auto map = disklib::vmfs_san::MapLvidsToDevices({"a", "b"}, luns.Opener());
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(kLvidA), "a");
}

TEST_F(VmfsVolumeRecognition, UnrecognisedLunsFailNamingThePath) {
  luns.Add("good", 12 * kMiB, 8)->Place(kMiB, vib_bytes(kLvidA));
  // The zeroed first sector has no boot signature, so the search ends at the partition table. The
  // next LUN has a valid table but no volume block, which gives the other message.
  luns.Add("plain", 12 * kMiB, 9)->Place(0, std::vector<std::uint8_t>(512, 0));
  auto noVolume = luns.Add("novolume", 12 * kMiB, 10);
  noVolume->Place(0, Mbr(0xFB, 10240, 8192));
  struct {
    std::string path;
    std::string first;
  } cases[] = {{"plain", "Unable to recognize VMFS partition."},
               {"novolume", "Unable to recognize VMFS volume."},
               {"absent", "The system cannot find the file specified."}};
  for (const auto& c : cases) {
    // The good LUN comes first to show that one bad device fails the whole call, and that the
    // error names the bad one.
    const auto call = [&] { disklib::vmfs_san::MapLvidsToDevices({"good", c.path}, luns.Opener()); };
    EXPECT_EQ(testsupport::first_msg_of(call), c.first);
    EXPECT_THAT(testsupport::what_of(call), HasSubstr("Failed to get LVID for device '" + c.path + "'."));
  }
}

TEST_F(VmfsVolumeRecognition, EnumerationRetriesWithThePauseOfTheOptions) {
  luns.Add("lun0", 12 * kMiB, 11)->Place(kMiB, vib_bytes(kLvidA));
  testsupport::load_options({{"DiskLvidRetryCount", 2}, {"DiskLvidRetryTimeoutMs", 10}});

  // One failing open costs one attempt and one pause: the second attempt succeeds, hence two opens
  // and at least 10 ms.
  luns.missing = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(disklib::vmfs_san::EnumerateExtents({"lun0"}, luns.Opener()).at(kLvidA), "lun0");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  EXPECT_EQ(luns.opens.size(), 2u);

  luns.opens.clear();
  // The count is the total number of attempts, not of repeats after the first. With 2, two failing
  // opens use it up and the open error reaches the caller.
  luns.missing = 2;
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::vmfs_san::EnumerateExtents({"lun0"}, luns.Opener()); }),
            "The system cannot find the file specified.");
  EXPECT_EQ(luns.opens.size(), 2u);

  // With a count of 0 no attempt is made: no LUN is opened, and the result is an empty map rather
  // than an error.
  testsupport::load_options({{"DiskLvidRetryCount", 0}});
  luns.opens.clear();
  EXPECT_TRUE(disklib::vmfs_san::EnumerateExtents({"lun0"}, luns.Opener()).empty());
  EXPECT_TRUE(luns.opens.empty());
}

}  // namespace vmfs_volume_tests
