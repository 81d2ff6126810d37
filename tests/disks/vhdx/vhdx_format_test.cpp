// SPDX-License-Identifier: GPL-3.0-or-later
// New fixed and dynamic images: their layout as numbers, and what qemu-img and pyvhdi make of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "disks/vhdx/vhdx_formatter.h"
#include "disks/vhdx/vhdx_region_loader.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vhdx_format_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using vx_detail::CVhdxScheme;
using vx_detail::EVhdxDiskType;
using testing::HasSubstr;
using vhdx_image::kMiB;

// Formats new images from schemes and checks the result as numbers and through other programs.
// format() lets the formatter fill a memory partition, then opens that partition through the
// region table, metadata and table loaders, so the tests can compare offsets, states and sizes.
// Other tests pass in sizes that get corrected, schemes that must fail and region tables without
// usable entries, and look for the error and trace text. The last test writes real files and needs
// qemu-img and pyvhdi on the machine.
const vhdx_guid_t kGuid("{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}");

using vhdx_test::error_of;

// The text holds version, capacity, block size, block count, logical and physical sector size,
// GUID and type, then a run count and the runs. Runs are lengths in blocks, alternately allocated
// and free, beginning with allocated.
CVhdxScheme scheme_of(const std::string& text) {
  CVhdxScheme scheme;
  scheme.FromString(text);
  return scheme;
}

// sizes.first is the length the finished file must have, sizes.second the length of the structures
// in front of the payload.
struct formatted_t {
  std::shared_ptr<base::CMemCachedPartition> memory = std::make_shared<base::CMemCachedPartition>();
  std::pair<std::uint64_t, std::uint64_t> sizes;
  vhdx_image::opened_image_t image;
};

formatted_t format(const CVhdxScheme& scheme) {
  formatted_t f;
  f.sizes = vx_detail::FormatNewVhdx(f.memory, scheme);
  // The memory partition ends at 4 MiB because no payload is written. Without the full size passed
  // here, the storage map would end before the blocks the table places.
  f.image = vhdx_image::open_image(f.memory, false, f.sizes.first);
  return f;
}

TEST(VhdxFormat, AFixed10GiBImageHasItsBlocksBackToBackAfterAOneMiBTable) {
  // A chunk covers 2^23 logical sectors, so 8388608 * 512 / 32 MiB gives 128 blocks per chunk. The
  // 320 blocks need 3 chunks, the last holding only 64.
  const CVhdxScheme scheme(std::vector<std::uint8_t>(320, 1), 32 * kMiB, 10ull << 30, 512, 4096, kGuid,
                           EVhdxDiskType::fixed);
  const formatted_t f = format(scheme);
  EXPECT_EQ(f.sizes.first, (10ull << 30) + 4 * kMiB);
  EXPECT_EQ(f.sizes.second, 4 * kMiB);
  const auto& bat = *f.image.bat;
  EXPECT_EQ(bat.GetChunkRatio(), 128u);
  EXPECT_EQ(bat.GetPayloadBlockCount(), 320u);
  EXPECT_EQ(bat.GetChunkCount(), 3u);
  EXPECT_EQ(bat.GetPartition()->GetSize(), kMiB);
  for (std::uint64_t i = 0; i < 320; ++i) {
    EXPECT_EQ(f.image.bat->GetDataEntry(i).GetState(), 6u) << i;
    EXPECT_EQ(f.image.bat->GetDataEntry(i).GetOffset(), 4 * kMiB + i * 32 * kMiB) << i;
  }
  // GetEntry takes the raw table index, while GetDataEntry counts payload blocks only. One bitmap
  // entry follows each 128 payload entries, so they sit at 128, 257 and 386, the last one in place
  // even though its chunk is not full.
  for (std::uint64_t j = 0; j < 3; ++j) EXPECT_EQ(f.image.bat->GetEntry(128 + j * 129).GetState(), 0u);
  EXPECT_TRUE(f.image.metadata->BooleanProperty("FileParameters.LeaveBlocksAllocated"));
  // Nothing of the payload is written: the memory holds the header area, log, metadata and table.
  EXPECT_EQ(f.memory->GetSize(), 4 * kMiB);
}

TEST(VhdxFormat, ADynamicImagePlacesOnlyItsAllocatedRunsInBlockOrder) {
  // Three runs: 5 blocks allocated, 295 free, 20 allocated. Blocks 0 to 4 and 300 to 319 share
  // file slots 0 to 24, so block 300 takes slot 5, at 4 + 5 * 32 = 164 MiB, and the free run takes
  // no file space.
  const CVhdxScheme scheme = scheme_of(
      "{v7.0}:10737418240:33554432:320:512:4096:{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}:dynamic:3:5:295:20");
  const formatted_t f = format(scheme);
  EXPECT_EQ(f.sizes.first, 4 * kMiB + 25 * 32 * kMiB);
  EXPECT_EQ(f.sizes.second, 4 * kMiB);
  auto& bat = *f.image.bat;
  EXPECT_EQ(bat.GetDataEntry(0).GetOffset(), 4 * kMiB);
  EXPECT_EQ(bat.GetDataEntry(4).GetOffset(), 4 * kMiB + 4 * 32 * kMiB);
  EXPECT_EQ(bat.GetDataEntry(300).GetOffset(), 4 * kMiB + 5 * 32 * kMiB);
  EXPECT_EQ(bat.GetDataEntry(319).GetOffset(), 4 * kMiB + 24 * 32 * kMiB);
  for (std::uint64_t i = 5; i < 300; ++i) {
    EXPECT_EQ(bat.GetDataEntry(i).GetState(), 0u) << i;
    EXPECT_EQ(bat.GetDataEntry(i).GetOffset(), 0u) << i;
  }
  EXPECT_EQ(bat.GetDataEntry(4).GetState(), 6u);

  // The regions lie where the formatter put them, and the metadata says what the scheme does.
  const auto metadata = f.image.table->FindEntry(guids::kMetadataRegion);
  const auto batRegion = f.image.table->FindEntry(guids::kBatRegion);
  EXPECT_EQ(metadata->GetFileOffset(), 2 * kMiB);
  EXPECT_EQ(metadata->GetLength(), kMiB);
  EXPECT_TRUE(metadata->GetRequired());
  EXPECT_EQ(batRegion->GetFileOffset(), 3 * kMiB);
  EXPECT_EQ(batRegion->GetLength(), kMiB);
  const auto& items = *f.image.metadata;
  EXPECT_EQ(items.Uint32Property("FileParameters.BlockSize"), 32 * kMiB);
  EXPECT_FALSE(items.BooleanProperty("FileParameters.LeaveBlocksAllocated"));
  EXPECT_EQ(items.Uint64Property("VirtualDiskSize.VirtualDiskSize"), 10ull << 30);
  EXPECT_EQ(items.Uint32Property("LogicalSectorSize.LogicalSectorSize"), 512u);
  EXPECT_EQ(items.Uint32Property("PhysicalSectorSize.PhysicalSectorSize"), 4096u);
  EXPECT_EQ(items.GuidProperty("Page83.DataGuid"), kGuid);
  EXPECT_EQ(items.GetItems().count("ParentLocator"), 0u);
}

TEST(VhdxFormat, TheTablesOwnBlockCountRulesOverTheRuns) {
  // Blocks past the last run stay free, a run that is too long is cut, and runs after the last
  // block are ignored. For 4:1:2:3:4, one block is allocated, two are free, the run of three is
  // cut to the one block left and the run of four has no effect: two blocks, so the file ends at 6
  // MiB.
  struct row_t {
    const char* runs;
    std::vector<std::uint32_t> states;
    std::uint64_t fileSize;
  };
  // Four blocks of 1 MiB after 4 MiB of structures; the run count comes first.
  const row_t rows[] = {
      {"2:1:1", {6, 0, 0, 0}, 5 * kMiB},
      {"1:2", {6, 6, 0, 0}, 6 * kMiB},
      {"4:1:2:3:4", {6, 0, 0, 6}, 6 * kMiB},
      {"3:0:3:1", {0, 0, 0, 6}, 5 * kMiB},
      {"0", {0, 0, 0, 0}, 4 * kMiB},
      {"2:9:2", {6, 6, 6, 6}, 8 * kMiB},
  };
  for (const auto& row : rows) {
    const std::string text = std::string("{v7.0}:4194304:1048576:4:512:512:") + kGuid.ToString() + ":dynamic:" + row.runs;
    const formatted_t f = format(scheme_of(text));
    EXPECT_EQ(f.sizes.first, row.fileSize) << row.runs;
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(f.image.bat->GetDataEntry(i).GetState(), row.states[i]) << row.runs << " " << i;
  }
}

TEST(VhdxFormat, UnusableSizesAreCorrectedAlikeInMetadataAndTable) {
  log_capture_t log;
  // 3 MiB is not a power of two, so the default block size replaces it. 1000000 bytes are 1953.125
  // sectors, rounded up to 1954 * 512 = 1000448. The table must use the corrected values too,
  // which gives one 32 MiB block and a 36 MiB file.
  const CVhdxScheme scheme({1}, 3 * kMiB, 1000000, 512, 512, kGuid, EVhdxDiskType::fixed);
  const formatted_t f = format(scheme);
  EXPECT_EQ(f.image.metadata->Uint32Property("FileParameters.BlockSize"), 32 * kMiB);
  EXPECT_EQ(f.image.metadata->Uint64Property("VirtualDiskSize.VirtualDiskSize"), 1000448u);
  EXPECT_EQ(f.image.bat->GetChunkRatio(), 128u);
  EXPECT_EQ(f.image.bat->GetPayloadBlockCount(), 1u);
  EXPECT_EQ(f.sizes.first, 4 * kMiB + 32 * kMiB);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Formatting new VHDX disk."));
  EXPECT_THAT(text, HasSubstr("Disk capacity: [1000000]."));
  EXPECT_THAT(text, HasSubstr("Logical sector size: [512]. Physical sector size: [512]."));
  EXPECT_THAT(text, HasSubstr("Disk layout: [fixed]."));
  EXPECT_THAT(text, HasSubstr("Incorrect disk capacity (aligned to logic sector size)"));
  EXPECT_THAT(text, HasSubstr("Incorrect payload block size (fixed to default 32Mb)"));
}

TEST(VhdxFormat, SchemesThatCannotBeFormattedFailInsideTheFormattingScope) {
  const std::string guid = kGuid.ToString();
  struct row_t {
    std::string text;
    const char* error;
    const char* trace;
  };
  // A type other than lower-case fixed or dynamic gets through parsing and fails only at the
  // table. 70368744177665 is 64 TiB plus one byte. In the last row a chunk is 2^23 sectors of 1
  // byte, 8 MiB, which holds no whole 256 MiB block, so the ratio would be 0.
  const row_t rows[] = {
      {"{v7.0}:4194304:1048576:4:512:512:" + guid + ":Dynamic:1:4",
       "VHDx:CVhdxBat.CreateNew: BAT creation supported only for Fixed and Dynamic disks",
       "Failed to format VHDX BAT region."},
      {"{v7.0}:4194304:1048576:4:512:512:" + guid + ":difference:1:4", "BAT creation supported only for Fixed and Dynamic",
       "Failed to format VHDX BAT region."},
      {"{v7.0}:4194304:1048576:4:0:512:" + guid + ":fixed:1:4", "Logical sector size 0 is not supported.",
       "Failed to format VHDX metadata region."},
      {"{v7.0}:70368744177665:1048576:4:1:512:" + guid + ":fixed:1:4", "is larger than the format allows",
       "Failed to format VHDX metadata region."},
      {"{v7.0}:0:1048576:4:1:512:" + guid + ":fixed:1:4", "VHDX disk capacity cannot be 0.",
       "Failed to format VHDX metadata region."},
      {"{v7.0}:4194304:268435456:4:1:512:" + guid + ":fixed:1:4", "gives no chunk ratio", "Failed to format VHDX BAT region."},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so a failure line logged for one scheme cannot satisfy the check for
    // the next.
    log_capture_t log;
    const std::string error = error_of([&] { vx_detail::FormatNewVhdx(std::make_shared<base::CMemCachedPartition>(), scheme_of(row.text)); });
    EXPECT_THAT(error, HasSubstr(row.error)) << row.text;
    EXPECT_THAT(error, HasSubstr(row.trace)) << row.text;
    EXPECT_THAT(log.text(), HasSubstr("Formatting new VHDX disk. Failed.")) << row.text;
  }
}

TEST(VhdxFormat, AMissingRegionEntryFailsTheLoadWithItsTraceLine) {
  const formatted_t f = format(CVhdxScheme({1}, kMiB, kMiB, 512, 512, kGuid, EVhdxDiskType::fixed));
  // read() is not called on this table, so it has no entries although the image in memory is
  // complete.
  auto table = std::make_shared<region::CVhdxRegionTable>(f.memory);
  const region::SVhdxRegionContext empty{table, f.memory};
  const std::string metadata = error_of([&] { region::LoadMetadataRegion(empty); });
  EXPECT_THAT(metadata, HasSubstr("No metadata region entry was found in region table."));
  EXPECT_THAT(metadata, HasSubstr("Failed to load VHDX metadata region."));
  const std::string bat = error_of([&] { region::LoadBatRegion(empty, 4096, 1, 1, true); });
  EXPECT_THAT(bat, HasSubstr("No BAT region entry was found in region table."));
  EXPECT_THAT(bat, HasSubstr("Failed to load VHDX BAT region."));

  // A BAT region the file cannot hold is refused before its table is allocated.
  f.image.table->FindEntry(guids::kBatRegion)->SetLength(0xFFF00000u);
  // Only the parsed entry was changed, not the partition's bytes. 3 MiB plus 0xFFF00000 is
  // 4297064448; kept in 32 bits that sum would wrap to 2 MiB and seem to fit the 4 MiB file.
  const region::SVhdxRegionContext damaged{f.image.table, f.memory};
  const std::string huge = error_of([&] { region::LoadBatRegion(damaged, 4096, 1, 1, true); });
  EXPECT_THAT(huge, HasSubstr("VHDX BAT region [3145728, +4293918720) lies beyond the end of the file [4194304]."));
  EXPECT_THAT(huge, HasSubstr("Failed to load VHDX BAT region."));
}

// Returns the number at the first match. A missing key gives the largest 64-bit value, which
// equals no expected size, so the caller's comparison fails. The key enters the pattern unescaped
// and must hold no regex characters.
std::uint64_t json_number(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\": ([0-9]+)"))) return ~0ull;
  return std::stoull(match[1]);
}

TEST(VhdxFormat, NewImagesPassQemuImgCheckAndReadBackInQemuImgAndPyvhdi) {
  for (const std::uint64_t size : {64 * kMiB, 1024 * kMiB})
    for (const std::uint64_t block : {kMiB, 32 * kMiB})
      for (const std::uint64_t sector : {512u, 4096u})
        for (const EVhdxDiskType type : {EVhdxDiskType::fixed, EVhdxDiskType::dynamic}) {
          const std::string name = std::to_string(size) + " " + std::to_string(block) + " " + std::to_string(sector) +
                                   " " + vx_detail::VhdxDiskTypeText(type);
          SCOPED_TRACE(name);
          // Dynamic images hold every other block.
          std::vector<std::uint8_t> map(size / block, 0);
          for (std::size_t i = 0; i < map.size(); i += 2) map[i] = 1;
          const CVhdxScheme scheme(map, block, size, sector, 4096, kGuid, type);
          testsupport::temp_dir_t dir;
          const std::string path = dir / "new.vhdx";
          vhdx_image::format_file(path, scheme);
          // Starts as a failure, so a status that was never set cannot pass for success.
          int status = -1;
          // qemu-img opens only images of 512-byte logical sectors; pyvhdi reads both.
          if (sector == 512) {
            const std::string check = vhdx_image::tool("qemu-img check -f vhdx '" + path + "'", &status);
            EXPECT_EQ(status, 0) << check;
            EXPECT_THAT(check, HasSubstr("No errors were found on the image."));
            const std::string info = vhdx_image::tool("qemu-img info --output=json '" + path + "'", &status);
            ASSERT_EQ(status, 0) << info;
            EXPECT_EQ(json_number(info, "virtual-size"), size);
            EXPECT_EQ(json_number(info, "cluster-size"), block);
          }
          const std::string pyvhdi = vhdx_image::tool(
              "/usr/bin/python3 -c \"import pyvhdi; f = pyvhdi.file(); f.open('" + path +
                  "'); print(f.get_media_size(), f.get_bytes_per_sector())\"",
              &status);
          ASSERT_EQ(status, 0) << pyvhdi;
          // print puts one space between the values and a newline after them. The comparison is
          // exact, so extra text in the output fails the test too.
          EXPECT_EQ(pyvhdi, std::to_string(size) + " " + std::to_string(sector) + "\n");
        }
}

}  // namespace vhdx_format_test
