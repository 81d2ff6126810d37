// SPDX-License-Identifier: GPL-3.0-or-later
// The schemes a VHDX chain gives its backup item, the reservation of a
// restore target from a scheme and the remap of auto-recovery extents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_disk.h"
#include "io/cnt/props_dictionary.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vhdx_disk_scheme_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using testing::HasSubstr;
using vhdx_image::kMiB;
using vhdx_test::error_of;

// Keeps the shell from splitting or expanding the path. The path itself must hold no single quote.
std::string q(const std::string& path) { return "'" + path + "'"; }

// A failing tool is a non-fatal failure that shows the command and its output; the output is
// returned either way, so callers can match on it. The status starts at -1, so one that is not set
// counts as a failure too.
std::string tool_ok(const std::string& command) {
  int status = -1;
  const std::string output = vhdx_image::tool(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

void build(const testsupport::temp_dir_t& dir, const std::string& json) {
  testsupport::write_file(dir / "chain.json", json);
  tool_ok("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/vhdx_builder.py' " +
          q(dir / "chain.json") + " " + q(dir.path()));
}

// The browser is rooted at the image's own directory, where the builder also puts the parent
// images of a chain.
std::shared_ptr<CVhdxDisk> open_disk(const std::string& path, bool readOnly) {
  auto disk = std::make_shared<CVhdxDisk>();
  disk->DiskOpen(filesys::filesys_browser_with_open_retries_t::create(
                     std::make_shared<filesys::host_file_browser_t>(
                         util::utf8_to_wstr(std::filesystem::path(path).parent_path().string()), readOnly, false),
                     1, 100),
                 util::utf8_to_wstr(path));
  return disk;
}

// Alternate allocated and unallocated counts, starting with an allocated one.
std::vector<std::uint32_t> runs_of(const std::vector<int>& set, std::uint32_t count) {
  std::vector<std::uint32_t> runs;
  bool allocated = true;
  std::uint32_t length = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool is = std::find(set.begin(), set.end(), static_cast<int>(i)) != set.end();
    // A run is closed when the state changes. For the set {1} of 2 blocks, block 0 is unallocated
    // and closes the allocated run at length 0, block 1 closes the unallocated run at 1, and the
    // last run of 1 follows: 0, 1, 1. The runs add up to the count.
    if (is != allocated) {
      runs.push_back(length);
      allocated = is;
      length = 0;
    }
    ++length;
  }
  // The loop stores a run when the next one starts, so the last run is still open here.
  runs.push_back(length);
  return runs;
}

TEST(VhdxDiskScheme, TheSchemeMarksTheChainsBlocksInTheBasesBlockSize) {
  const std::string base32 = R"("block_size": 33554432)";
  const std::string block2 = R"("block_size": 2097152)";
  struct row_t {
    const char* name;
    std::string json;
    std::uint64_t blockSize;
    std::uint32_t blocks;
    std::vector<int> marked;
    int type;
  };
  // In the first row sector 327680 is at 160 MiB, block 5 of 32 MiB, and 10 GiB make 320 blocks.
  // In the second, sector 69632 is at 34 MiB: block 17 of the child, but block 1 of the base. In
  // the third, the child's block 1 starts at 32 MiB and covers the base's blocks 16 to 31, which
  // are marked whole although the write has 8 sectors.
  const row_t rows[] = {
      {"a 10 GiB dynamic image with blocks 0 and 5",
       R"({"images": [{"name": "top.vhdx", "size": 10737418240, )" + base32 +
           R"(, "writes": [[0, 8, 1], [327680, 8, 2]]}]})",
       33554432, 320, {0, 5}, 2},
      {"a 2 MiB child over a 32 MiB base",
       R"({"images": [{"name": "base.vhdx", "size": 67108864, )" + base32 +
           R"(, "writes": []}, {"name": "top.vhdx", "size": 67108864, "parent": "base.vhdx", )" + block2 +
           R"(, "writes": [[69632, 8, 3]]}]})",
       33554432, 2, {1}, 2},
      {"a 32 MiB child over a 2 MiB base",
       R"({"images": [{"name": "base.vhdx", "size": 67108864, )" + block2 +
           R"(, "writes": [[0, 8, 4]]}, {"name": "top.vhdx", "size": 67108864, "parent": "base.vhdx", )" + base32 +
           R"(, "writes": [[65536, 8, 5]]}]})",
       2097152, 32, {0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, 2},
  };
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    build(dir, row.json);
    const auto disk = open_disk(dir / "top.vhdx", true);
    const auto scheme = disk->DiskScheme();
    EXPECT_EQ(scheme->GetStoredPayloadBlockSize(), row.blockSize) << row.name;
    EXPECT_EQ(scheme->GetBlockCount(), row.blocks) << row.name;
    EXPECT_EQ(scheme->GetRuns(), runs_of(row.marked, row.blocks)) << row.name;
    // The rows with a child expect the same type as the single dynamic image.
    EXPECT_EQ(static_cast<int>(scheme->GetDiskType()), row.type) << row.name;
    EXPECT_EQ(scheme->GetStoredCapacity(), disk->DiskSize()) << row.name;
    EXPECT_TRUE(scheme->GetDataGuid() == disk->DiskPage83()) << row.name;
    // Compares the pointers: a second call must return the same object, not an equal one.
    EXPECT_EQ(disk->DiskScheme(), scheme) << "cached";
    // No auto-recovery images: nothing marked, in the top image's block size.
    const auto autoRecovery = disk->DiskAutoRecoveryScheme();
    EXPECT_EQ(autoRecovery->GetStoredPayloadBlockSize(), disk->DiskBlockSize()) << row.name;
    // An allocated run of length 0 and one unallocated run over the whole disk. The assertion
    // guards the index below.
    ASSERT_EQ(autoRecovery->GetRuns().size(), 2u) << row.name;
    EXPECT_EQ(autoRecovery->GetRuns()[0], 0u) << row.name;

    const auto meta = disk->GetBackupMeta();
    EXPECT_EQ(meta->GetMbs("itemType"), "vhdx");
    EXPECT_EQ(meta->GetMbs("DiskScheme"), scheme->ToString());
    EXPECT_EQ(meta->GetMbs("AutoRecoveryScheme"), autoRecovery->ToString());
  }
  // On a disk that was not opened both calls raise an error instead of returning an empty scheme.
  CVhdxDisk closed;
  EXPECT_THAT(error_of([&] { closed.DiskScheme(); }), HasSubstr("VHDx:CVhdxDisk.DiskScheme: Disk is not opened"));
  EXPECT_THAT(error_of([&] { closed.DiskAutoRecoveryScheme(); }), HasSubstr("Disk is not opened"));
}

// The file offset of a payload block, read from the BAT the builder puts at 3 MiB.
std::uint64_t block_offset(const std::string& image, std::uint64_t block, std::uint64_t ratio) {
  const std::string bytes = testsupport::read_file(image);
  const std::vector<std::uint8_t> bat(bytes.begin() + 3 * kMiB, bytes.begin() + 4 * kMiB);
  // The table has one sector bitmap entry after every ratio payload entries, so the index moves up
  // by one per full chunk: with a ratio of 4096, block 1 is entry 1 and block 4096 is entry 4097.
  // The low 20 bits hold the state and are cleared to leave the file offset.
  return vhdx_test::get64(bat, 8 * (block + block / ratio)) & ~std::uint64_t{0xFFFFF};
}

TEST(VhdxDiskScheme, AutoRecoveryExtentsRemapToTheFileRangesOfTheImagesBelowThem) {
  testsupport::temp_dir_t dir;
  // 1 MiB blocks: the top image touches blocks 1 and 3 (partly), mid holds
  // block 1 and base blocks 1 and 2.
  build(dir, R"({"images": [{"name": "base.vhdx", "size": 8388608, "writes": [[2048, 100, 1], [4096, 100, 2]]},
      {"name": "mid.vhdx", "size": 8388608, "parent": "base.vhdx", "writes": [[2100, 10, 3]]},
      {"name": "top.vhdx", "size": 8388608, "parent": "mid.vhdx", "writes": [[2050, 4, 4], [6200, 4, 5]]}]})");
  const auto disk = open_disk(dir / "top.vhdx", true);
  // The name differs from the file's in case and must still select the top image.
  MarkAutoRecoveryExtents(disk, {L"TOP.vhdx"});
  EXPECT_TRUE(disk->DiskAutoRecoveryScheme()->GetRuns() == runs_of({1, 3}, 8));
  disklib::auto_recovery_extent_map_t map;
  log_capture_t log;
  disk->FillAutoRecoveryExtentMap(map);
  // The map is keyed by the full path of an image and has entries for mid and base, not for the
  // marked top image. Base block 2 is held below as well, but the top image does not touch it, so
  // it is not remapped.
  ASSERT_EQ(map.size(), 2u);
  // Blocks 1 and 3 of the disk are remapped wherever an image below holds them.
  const std::uint64_t mid1 = block_offset(dir / "mid.vhdx", 1, 4096);
  const std::uint64_t base1 = block_offset(dir / "base.vhdx", 1, 4096);
  const auto& midRanges = *map.at(util::utf8_to_wstr(dir / "mid.vhdx"));
  ASSERT_EQ(midRanges.size(), 1u);
  EXPECT_EQ(midRanges[0].begin, mid1);
  EXPECT_EQ(midRanges[0].end, mid1 + kMiB);
  const auto& baseRanges = *map.at(util::utf8_to_wstr(dir / "base.vhdx"));
  ASSERT_EQ(baseRanges.size(), 1u);
  EXPECT_EQ(baseRanges[0].begin, base1);
  EXPECT_EQ(baseRanges[0].end, base1 + kMiB);
  EXPECT_THAT(log.text(), HasSubstr("Auto-recovery extent: added [2] regions to remap."));
  // Block 1 counts once as remapped although two images hold it; block 3 is in no image below the
  // top and makes up the missed 1 MiB.
  EXPECT_THAT(log.text(), HasSubstr("Remapped data size: [1048576]. Missed data size: [1048576]."));
}

TEST(VhdxDiskReserve, TheTargetIsCreatedGrownOrKeptButNeverShrunk) {
  testsupport::temp_dir_t dir;
  // The scheme of a 64 MiB dynamic image with 2 MiB blocks 0, 1 and 7 allocated.
  std::vector<std::uint8_t> map(32, 0);
  // 32 entries of 2 MiB cover the 64 MiB exactly.
  map[0] = map[1] = map[7] = 1;
  const auto scheme = std::make_shared<vx_detail::CVhdxScheme>(map, 2 * kMiB, 64 * kMiB, 512, 4096,
                                                               vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic);
  const std::string created = dir / "created.vhdx";
  CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(created), scheme);
  tool_ok("qemu-img check -q " + q(created));
  {
    const auto disk = open_disk(created, true);
    EXPECT_EQ(disk->GetDiskSize(), 64 * kMiB);
    EXPECT_EQ(disk->DiskScheme()->GetRuns(), scheme->GetRuns()) << "the scheme's blocks are allocated";
  }

  // A smaller qemu-made image grows and keeps its data: its table grows
  // from 1 MiB to 2 MiB over whatever follows it.
  const std::string smaller = dir / "smaller.vhdx";
  std::string data(16 * kMiB, '\0');
  // Values from 1 to 251 are never zero and the step is far below 1 MiB, so each of the 16 blocks
  // holds data that qemu-img has to store. As 4099 is no multiple of a sector, the positions also
  // wander through the sectors.
  for (std::size_t i = 0; i < data.size(); i += 4099) data[i] = static_cast<char>(i % 251 + 1);
  testsupport::write_file(dir / "smaller.raw", data);
  tool_ok("qemu-img convert -q -f raw -O vhdx -o subformat=dynamic,block_size=1M " + q(dir / "smaller.raw") + " " +
          q(smaller));
  // In the image's own 1 MiB blocks, 200 GiB are 204,800 entries of 8 bytes, more than 1 MiB of
  // table. In the scheme's 2 MiB blocks they would be 102,400 entries and fit into 1 MiB, so the
  // length checked below also shows that the image keeps its block size.
  const std::uint64_t grown = 200ull << 30;
  const auto large = std::make_shared<vx_detail::CVhdxScheme>(std::vector<std::uint8_t>(100, 0), 2 * kMiB, grown,
                                                              512, 4096, vhdx_guid_t::Generate(),
                                                              vx_detail::EVhdxDiskType::dynamic);
  CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(smaller), large);
  tool_ok("qemu-img check -q " + q(smaller));
  EXPECT_THAT(tool_ok("qemu-img info --output=json " + q(smaller)), HasSubstr("\"virtual-size\": 214748364800"));
  {
    const auto disk = open_disk(smaller, true);
    EXPECT_EQ(disk->GetDiskSize(), grown);
    EXPECT_GE(disk->IRBatLength(), 2 * kMiB);
    std::string head(data.size(), '\0');
    disk->Read(0, head.size(), head.data());
    EXPECT_TRUE(head == data);
  }
  tool_ok("qemu-img dd -f vhdx -O raw bs=1M count=16 if=" + q(smaller) + " of=" + q(dir / "head.raw"));
  EXPECT_TRUE(testsupport::read_file(dir / "head.raw") == data);

  // An equal one changes only its headers and log; a larger one keeps its size.
  const std::string before = testsupport::read_file(smaller);
  CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(smaller), large);
  const std::string after = testsupport::read_file(smaller);
  ASSERT_EQ(after.size(), before.size());
  const std::uint64_t logOffset = open_disk(smaller, true)->GetHeader()->GetLogOffset();
  for (std::uint64_t at = 0; at < after.size(); ++at) {
    // Leaves out 64 to 192 KiB, where the two header copies lie, and the 1 MiB log; outside them a
    // reservation of equal size must not touch a byte.
    if ((at >= 65536 && at < 196608) || (at >= logOffset && at < logOffset + kMiB)) continue;
    ASSERT_EQ(after[at], before[at]) << "byte " << at;
  }
  EXPECT_FALSE(after.compare(65536, 131072, before, 65536, 131072) == 0) << "new GUIDs";
  log_capture_t log;
  // The scheme asks for 64 MiB from an image of 200 GiB: the call succeeds, logs that it did not
  // truncate, and the size stays.
  CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(smaller), scheme);
  EXPECT_EQ(open_disk(smaller, true)->GetDiskSize(), grown);
  EXPECT_THAT(log.text(), HasSubstr("VHDX: Disk truncation was not performed to prevent data loss (bug work-around)"));
}

// A target whose name is not ASCII is made and made again in its place:
// the name reaches the file system as its UTF-8 bytes, whatever the locale.
TEST(VhdxDiskReserve, ATargetNamedOutsideAsciiIsCreatedAndReplaced) {
  testsupport::temp_dir_t dir;
  const auto scheme = std::make_shared<vx_detail::CVhdxScheme>(std::vector<std::uint8_t>{1, 0, 1, 0}, 2 * kMiB,
                                                               8 * kMiB, 512, 4096, vhdx_guid_t::Generate(),
                                                               vx_detail::EVhdxDiskType::dynamic);
  const std::string target = dir / "r\xC3\xA9sultat-\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.vhdx";
  CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(target), scheme);
  EXPECT_EQ(open_disk(target, true)->DiskScheme()->GetRuns(), scheme->GetRuns());
  // The file replaced is no VHDX and, at 16 MiB, larger than the disk made in its place, so
  // nothing of the old content may be taken for a header or a table.
  testsupport::write_file(target, std::string(16 * kMiB, 'x'));
  CreateNewVhdxFile(util::utf8_to_wstr(target), scheme);
  tool_ok("qemu-img check -q " + q(target));
  const auto disk = open_disk(target, true);
  EXPECT_EQ(disk->GetDiskSize(), 8 * kMiB);
  EXPECT_EQ(disk->DiskScheme()->GetRuns(), scheme->GetRuns());
  // The test writes nothing but the target here, so the first entry is the target, and its name
  // must match byte for byte.
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename().string(),
            std::filesystem::path(target).filename().string());
}

}  // namespace vhdx_disk_scheme_test
