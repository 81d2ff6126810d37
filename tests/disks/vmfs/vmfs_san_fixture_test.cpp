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
#include "disks/vmfs/vmfs_volume.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace vmfs_san_fixture_tests {

using disklib::vmfs_san::LvidFromDocumentText;

constexpr const char* kLvidGpt = "4d8bd13a-6f3f5b6e-26c4-001b21857b66";
constexpr const char* kLvidMbr = "11111111-22222222-3333-444444444444";
constexpr const char* kLvidDirect = "aaaaaaaa-bbbbbbbb-cccc-dddddddddddd";
constexpr std::uint64_t kMiB = 1048576;

// Three LUNs of 16 MiB: a GPT one and an MBR one whose VMFS partitions start
// at 5 MiB (block at 6 MiB), and one with the block at 1 MiB.
class VmfsSanFixture : public testing::Test {
 protected:
  void SetUp() override {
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
     "expected": ")" + (dir / "expected") + R"("})";
    blockMap = testsupport::run_python_fixture("vmfs_san.py", spec);
    expected = testsupport::read_file(dir / "expected");
  }
  std::string Lun(const std::string& name) { return dir / name; }

  testsupport::temp_dir_t dir;
  std::string blockMap;
  std::string expected;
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
  ASSERT_EQ(info->extent_groups.size(), 3u);
  EXPECT_EQ(info->extent_groups[0].lvid, LvidFromDocumentText(kLvidGpt));
  EXPECT_EQ(info->extent_groups[0].extents.size(), 3u);
  EXPECT_EQ(info->extent_groups[2].extents[1].logicalStart, 33553920);
}

}  // namespace vmfs_san_fixture_tests
