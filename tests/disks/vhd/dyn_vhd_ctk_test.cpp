// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "io/cnt/blocks_bit_mask.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/disks/vhd/vhd_test_support.h"

namespace dyn_vhd_ctk_test {

using namespace disklib::vhd;
using vhd_test::W;

constexpr std::uint64_t kMiB = 1 << 20;

rctapi::range_set_t Ranges(std::vector<util::rangeset_t> ranges) {
  return std::make_shared<std::vector<util::rangeset_t>>(std::move(ranges));
}

std::vector<util::rangeset_t> Of(const rctapi::range_set_t& set) { return set ? *set : std::vector<util::rangeset_t>{}; }

// 4 MiB in 1 MiB blocks: block 2's record at 2048 (data at 2560), then block
// 0's record; blocks 1 and 3 unallocated.
constexpr const char* kTwoBlocks = R"([{"name":"a.vhd","type":"dynamic","capacity":4194304,"block_size":1048576,
    "blocks":[{"index":2,"sectors":"all","seed":1},{"index":0,"sectors":[0,1],"seed":2}]}])";

std::shared_ptr<dyn::CDynVhdUnit> OpenDyn(const std::string& path) {
  return std::dynamic_pointer_cast<dyn::CDynVhdUnit>(OpenVhdUnitByFullPath(W(path)));
}

TEST(VhdDynamicCoverage, RangesCloserThanTheThresholdJoin) {
  struct row_t {
    const char* name;
    std::vector<util::rangeset_t> input;
    std::vector<util::rangeset_t> coverage;
  };
  const std::vector<row_t> rows = {
      {"gap below the threshold", {{0, 4096}, {kMiB, 3 * kMiB}}, {{0, 3 * kMiB}}},
      {"gap of the threshold", {{0, 4096}, {4096 + 2 * kMiB, 5 * kMiB}}, {{0, 4096}, {4096 + 2 * kMiB, 5 * kMiB}}},
      {"gap above it", {{0, 4096}, {4 * kMiB, 5 * kMiB}}, {{0, 4096}, {4 * kMiB, 5 * kMiB}}},
      {"unsorted and overlapping", {{6 * kMiB, 7 * kMiB}, {0, 8192}, {4096, 9000}}, {{0, 9000}, {6 * kMiB, 7 * kMiB}}},
      {"empty", {}, {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Of(dyn::ComputeBatCoverage(Ranges(row.input), 2 * kMiB)), row.coverage) << row.name;
}

TEST(VhdDynamicCoverage, RegionsRemapBehindTheBitmapAndAllocatedOnesAreListed) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kTwoBlocks);
  auto unit = OpenDyn(dir / "a.vhd");
  const std::uint64_t block0Data = 2048 + 512 + kMiB + 512;
  EXPECT_EQ(Of(unit->RemapRegions(Ranges({{kMiB, 2 * kMiB}, {3 * kMiB, 5 * kMiB}}))), std::vector<util::rangeset_t>{})
      << "unallocated blocks only, and past the capacity";
  EXPECT_EQ(Of(unit->RemapRegions(Ranges({{4096, 8192}, {2 * kMiB + 512, 3 * kMiB}}))),
            (std::vector<util::rangeset_t>{{2560 + 512, 2560 + kMiB}, {block0Data + 4096, block0Data + 8192}}));
  EXPECT_EQ(Of(unit->GetAllocatedRegions()), (std::vector<util::rangeset_t>{{0, kMiB}, {2 * kMiB, 3 * kMiB}}));
  std::vector<detail::vhd_scheme_t::run_t> runs = {{7, 1}};
  unit->CollectAllocatedRuns(runs, 2 * kMiB);
  EXPECT_EQ(runs, (std::vector<detail::vhd_scheme_t::run_t>{{7, 1}})) << "another block size adds nothing";
  unit->CollectAllocatedRuns(runs, kMiB);
  EXPECT_EQ(runs, (std::vector<detail::vhd_scheme_t::run_t>{{7, 1}, {0, 1}, {2, 1}}));
}

TEST(VhdDynamicCoverage, BatMatrixOfFourKAlignedBlocksCoversTheGapBeforeEachBitmap) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.capacity = 1024 * kMiB;
  spec.blockSize = 2 * kMiB;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), spec);
  const std::string data(4096, '\x11');
  {
    auto unit = OpenDyn(dir / "a.vhd");
    // The first record lands at sector 7: data on a 4 KiB boundary.
    unit->Write(0, data.data(), 4096);
    unit->WriteBack();
  }
  auto unit = OpenDyn(dir / "a.vhd");
  const std::uint64_t fileSize = testsupport::read_file(dir / "a.vhd").size();
  EXPECT_EQ(Of(unit->GetBatMatrix()), (std::vector<util::rangeset_t>{{0, fileSize}}));
  EXPECT_EQ(fileSize, 7u * 512 + 512 + 2 * kMiB + 512);
}

// The CTP files track the unit file: a changed file block maps to the disk
// through the data that starts behind the block's bitmap.
TEST(VhdDynamicUnitCtk, CtpFilesMarkBlocksThroughTheirDataAndOnlyAllocatedOnes) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kTwoBlocks);
  const std::uint64_t fileSize = testsupport::read_file(dir / "a.vhd").size();
  std::vector<unsigned> indices((fileSize + 511) / 512, 0);
  indices[5] = 9;  // file bytes [2560, 3072): the first data sector of block 2
  const std::string ctp = ctk_test::write_ctk_file(
      dir, "a.ctp",
      R"({"kind":"ctp","block_size":512,"tracked_size":)" + std::to_string(fileSize) +
          R"(,"indices":)" + ctk_test::json_list(indices) + "}");
  auto file = std::make_shared<disklib::ctk::spec::SCtpFileParams>();
  file->path = ctp;
  file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  file->initialIndex = 5;
  auto params = std::make_shared<disklib::ctk::spec::SHvDiskParams>();
  params->ctpFiles = {file};
  auto unit = OpenDyn(dir / "a.vhd");

  auto matrix = std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(false, 4 * kMiB, 512);
  unit->UpdateCtkMatrix(matrix, params, nullptr);
  std::string expected(8192, '0');
  expected[2 * kMiB / 512] = '1';
  EXPECT_EQ(ctk_test::bits_of(*matrix->GetMatrix()), expected);

  struct row_t {
    const char* name;
    std::shared_ptr<disklib::ctk::spec::SHvDiskParams> params;
    std::string bits;
  };
  auto unchanged = std::make_shared<disklib::ctk::spec::SHvDiskParams>();
  unchanged->changedSinceLastBackup = false;
  unchanged->ctpFiles = {file};
  const std::vector<row_t> rows = {
      {"no parameters: allocated blocks whole", nullptr, "1010"},
      {"no CTP files", std::make_shared<disklib::ctk::spec::SHvDiskParams>(), "1010"},
      {"not changed since the last backup", unchanged, "0000"},
  };
  for (const auto& row : rows) {
    auto whole = std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(false, 4 * kMiB, kMiB);
    unit->UpdateCtkMatrix(whole, row.params, nullptr);
    EXPECT_EQ(ctk_test::bits_of(*whole->GetMatrix()), row.bits) << row.name;
  }
}

TEST(VhdDynamicUnitCtk, UnaccountedChangesAreTheCtpRangesBelowTheTrackedSize) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kTwoBlocks);
  std::vector<unsigned> indices(8, 0);
  indices[1] = 9;
  indices[6] = 9;
  // Tracked up to 5 MiB: block 6 lies beyond, and is not reported.
  const std::string ctp = ctk_test::write_ctk_file(
      dir, "a.ctp",
      R"({"kind":"ctp","block_size":1048576,"tracked_size":5242880,"indices":)" + ctk_test::json_list(indices) + "}");
  auto file = std::make_shared<disklib::ctk::spec::SCtpFileParams>();
  file->path = ctp;
  file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  file->initialIndex = 5;
  auto disk = std::make_shared<disklib::ctk::spec::SHvDiskParams>();
  disk->name = "A.VHD";
  disk->ctpFiles = {file};
  auto params = std::make_shared<disklib::ctk::spec::CHvDiskCtkParams>();
  params->disks = {disk};
  auto unit = OpenDyn(dir / "a.vhd");
  EXPECT_EQ(Of(unit->GetUnaccountedChanges(params)), (std::vector<util::rangeset_t>{{kMiB, 2 * kMiB}}));
  EXPECT_EQ(Of(unit->GetUnaccountedChanges(nullptr)), std::vector<util::rangeset_t>{});
  disk->changedSinceLastBackup = false;
  EXPECT_EQ(Of(unit->GetUnaccountedChanges(params)), std::vector<util::rangeset_t>{});
}

}  // namespace dyn_vhd_ctk_test
