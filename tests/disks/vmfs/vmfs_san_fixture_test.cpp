// SPDX-License-Identifier: GPL-3.0-or-later
// LUN images and block maps written by tests/fixtures/vmfs_san.py (partition
// tables by sgdisk and sfdisk), opened as files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/xml/xml_document.h"
#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_block_info.h"
#include "disks/vmfs/vmfs_san_disk.h"
#include "disks/vmfs/vmfs_san_path.h"
#include "disks/vmfs/vmfs_volume.h"
#include "tests/disks/vmfs/lun_fakes.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace vmfs_san_fixture_tests {

using disklib::vmfs_san::LvidFromDocumentText;

// Runs the VMFS SAN code on LUN image files on disk instead of in-memory fakes. The suite setup
// has a Python script write three LUN images and an expected disk image and takes the block map
// XML from its output; the tests share these results through static members. One test matches
// LVIDs to LUN files and loads the block map, the other opens a disk from a path text and compares
// its whole content with the expected image. The temporary directory has to exist before any file
// name is built from it.
constexpr const char* kLvidGpt = "4d8bd13a-6f3f5b6e-26c4-001b21857b66";
constexpr const char* kLvidMbr = "11111111-22222222-3333-444444444444";
constexpr const char* kLvidDirect = "aaaaaaaa-bbbbbbbb-cccc-dddddddddddd";
constexpr std::uint64_t kMiB = 1048576;

// Three LUNs of 16 MiB: a GPT one and an MBR one whose VMFS partitions start
// at 5 MiB (block at 6 MiB), and one with the block at 1 MiB.
class VmfsSanFixture : public testing::Test {
 protected:
  // Written once for the suite.
  static void SetUpTestSuite() {
    // Has to come first: Lun and At dereference this pointer while the spec below is put together.
    dirHolder = new testsupport::temp_dir_t;
    // The extents meet at awkward places. The MBR one ends at 8388608 + 3000000 = 11388608, which
    // is 192 bytes into a 512-byte sector, and the direct LUN carries on from that very byte. The
    // third GPT extent starts 1536 bytes into the physical range of the first, logical 3 MiB to 4
    // MiB belongs to no extent, and the last extent covers just the final 512 bytes of the 32 MiB
    // disk.
    const std::string spec = R"({"luns": [
      {"path": ")" + Lun("gpt") + R"(", "size": 16777216, "seed": 1, "layout": "gpt",
       "partition_start": 10240, "partition_sectors": 20480,
       "vib": {"at": 6291456, "lvid": ")" + kLvidGpt + R"(", "lun": 1, "name": "gpt-store"}},
      {"path": ")" + Lun("mbr") + R"(", "size": 16777216, "seed": 2, "layout": "mbr",
       "partition_start": 10240, "partition_sectors": 20480,
       "vib": {"at": 6291456, "lvid": ")" + kLvidMbr + R"("}},
      {"path": ")" + Lun("direct") + R"(", "size": 16777216, "seed": 3,
       "vib": {"at": 1048576, "lvid": ")" + kLvidDirect + R"("}}],
     "block_map": {"size": 33554432, "granularity": 1048576, "minBlockSize": 1048576, "maps": [
       {"element": "LVID:)" + kLvidGpt + R"(/x", "extents": [
         {"lazyZero": false, "logicalStart": 0, "physicalStart": 7340032, "length": 2097152, "readOnly": false},
         {"lazyZero": true, "logicalStart": 2097152, "physicalStart": 9437184, "length": 1048576, "readOnly": false},
         {"lazyZero": false, "logicalStart": 4194304, "physicalStart": 7341568, "length": 1049600, "readOnly": false}]},
       {"element": "<ZERO>/00000"},
       {"element": "LVID:)" + kLvidMbr + R"(/x", "extents": [
         {"lazyZero": false, "logicalStart": 8388608, "physicalStart": 8389120, "length": 3000000, "readOnly": true}]},
       {"element": "LVID:)" + kLvidDirect + R"(/x", "extents": [
         {"lazyZero": false, "logicalStart": 11388608, "physicalStart": 2097152, "length": 4194304, "readOnly": false},
         {"lazyZero": false, "logicalStart": 33553920, "physicalStart": 12582912, "length": 512, "readOnly": false}]}]},
     "expected": ")" + At("expected") + R"("})";
    // The block map comes back as the return value, while the expected image is too large for that
    // route here and is read from the file named in the spec.
    blockMap = testsupport::run_python_fixture("vmfs_san.py", spec);
    expected = testsupport::read_file(At("expected"));
  }
  static void TearDownTestSuite() {
    delete dirHolder;
    dirHolder = nullptr;
  }
  static std::string Lun(const std::string& name) { return At(name); }

  // Static because suite setup and teardown run without a fixture object.
  static inline testsupport::temp_dir_t* dirHolder = nullptr;
  static std::string At(const std::string& name) { return *dirHolder / name; }
  static inline std::string blockMap;
  static inline std::string expected;
};

TEST_F(VmfsSanFixture, LunsAreMatchedToTheirLvidsThroughTheirPartitionTables) {
  ASSERT_FALSE(blockMap.empty());
  const auto map = disklib::vmfs_san::MapLvidsToDevices({Lun("gpt"), Lun("mbr"), Lun("direct")},
                                                         disklib::vmfs_san::MakeFileLunOpener());
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(LvidFromDocumentText(kLvidGpt)), Lun("gpt"));
  EXPECT_EQ(map.at(LvidFromDocumentText(kLvidMbr)), Lun("mbr"));
  EXPECT_EQ(map.at(LvidFromDocumentText(kLvidDirect)), Lun("direct"));

  const auto info = disklib::vmfs_san::LoadDiskBlockInfo(xml::document_t::parse(blockMap));
  EXPECT_EQ(info->size, 33554432);
  // Four elements give three groups: the ZERO element has no extents and gets no group, so index 2
  // is the direct LUN.
  ASSERT_EQ(info->extent_groups.size(), 3u);
  EXPECT_EQ(info->extent_groups[0].lvid, LvidFromDocumentText(kLvidGpt));
  EXPECT_EQ(info->extent_groups[0].extents.size(), 3u);
  EXPECT_EQ(info->extent_groups[2].extents[1].logicalStart, 33553920);
}

// Reads straight from the LUN files through a disk opened from its path text.
TEST_F(VmfsSanFixture, TheDiskReadsTheBytesTheBlockMapPlaces) {
  // The buffer and the loop below take their length from this image, so its size is pinned to the
  // 32 MiB of the block map first.
  ASSERT_EQ(expected.size(), 33554432u);
  testsupport::write_file(At("map.xml"), blockMap);
  for (const bool async : {false, true}) {
    // The LUNs are named in the reverse of the block map's order, so pairing them by position
    // instead of by LVID would give wrong bytes.
    const std::string path = "vmfssan://<vmfssan path=\"" + At("map.xml") + "\" isAsyncRwModeEnabled=\"" +
                             (async ? "true" : "false") + "\"><datastoreExtents><extent name=\"" + Lun("direct") +
                             "\"/><extent name=\"" + Lun("mbr") + "\"/><extent name=\"" + Lun("gpt") +
                             "\"/></datastoreExtents></vmfssan>";
    const auto disk = disklib::vmfs_san::CreateVmfsSanDisk(disklib::vmfs_san::ParseVmfsSanPath(path),
                                                           disklib::vmfs_san::MakeFileLunOpener());
    ASSERT_EQ(disk->GetDiskSize(), expected.size());
    // A non-zero fill, so that a range the disk leaves unwritten cannot pass for one it filled
    // with zeros.
    std::string got(expected.size(), '\xEE');
    // Ten reads of 3 MiB and a last one of 2 MiB. The read at 3 MiB starts in the unmapped range
    // and runs past the end of the third GPT extent; the one at 9 MiB crosses from the MBR LUN to
    // the direct one.
    for (std::uint64_t at = 0; at < got.size(); at += 3 * kMiB) {
      const std::uint64_t n = std::min<std::uint64_t>(3 * kMiB, got.size() - at);
      if (async) {
        const auto task = std::make_shared<vmfs_test::mem_lun_t::outcome_t>();
        disk->ReadAsync(at, n, got.data() + at, task);
        EXPECT_EQ(task->text, "") << at;
      } else {
        disk->Read(at, n, got.data() + at);
      }
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 32 MiB strings.
    EXPECT_TRUE(got == expected) << "async " << async;
  }
}

}  // namespace vmfs_san_fixture_tests
