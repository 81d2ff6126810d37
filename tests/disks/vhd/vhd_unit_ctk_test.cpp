// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "io/cnt/blocks_bit_mask.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/disks/vhd/vhd_test_support.h"

namespace {

using namespace disklib::vhd;
using vhd_test::W;

constexpr std::uint64_t kMiB = 1 << 20;

// Covers 4 MiB at 1 MiB a bit, so each expected string below has four characters, the lowest block
// first.
std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t> Matrix() {
  return std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(false, 4 * kMiB, kMiB);
}

// What a fixed unit marks from its disk parameters: the CTP line's changes,
// nothing when the disk did not change, and the whole disk when nothing
// tells which parts did.
TEST(VhdFixedUnitCtk, MarksTheChangesTheCtpLineReports) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"fixed","capacity":4194304}])");
  // One index per 1 MiB block. Against the initial index 5 set below, blocks 1 (index 5) and 3
  // (index 9) count as changed, giving "0101"; an index equal to the initial one is therefore
  // included.
  const std::string good = ctk_test::write_ctk_file(
      dir, "good.ctp", R"({"kind":"ctp","block_size":1048576,"tracked_size":4194304,"indices":[1,5,2,9]})");
  const std::string broken = ctk_test::write_ctk_file(
      dir, "broken.ctp", R"({"kind":"ctp","block_size":1048576,"tracked_size":4194304,"version":2,"indices":[]})");
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  // Borrowed from `unit`, which has to outlive every use of it.
  auto* fixedUnit = dynamic_cast<fixed::CFixedVhdUnit*>(unit.get());
  auto ctp = [](const std::string& path) {
    auto file = std::make_shared<disklib::ctk::spec::SCtpFileParams>();
    file->path = path;
    file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
    file->initialIndex = 5;
    return file;
  };
  // `bits` is the expected matrix and `notices` the number of console lines the update may write.
  struct row_t {
    const char* name;
    std::shared_ptr<disklib::ctk::spec::SHvDiskParams> params;
    std::string bits;
    std::size_t notices;
  };
  auto params = [](bool changed, std::vector<std::shared_ptr<disklib::ctk::spec::SCtpFileParams>> files) {
    auto p = std::make_shared<disklib::ctk::spec::SHvDiskParams>();
    p->changedSinceLastBackup = changed;
    p->ctpFiles = std::move(files);
    return p;
  };
  // Missing parameters or an empty file list mark the whole disk silently; a line that cannot be
  // used does so too, but with one notice. The unchanged flag wins even over a line that lists
  // changes.
  const std::vector<row_t> rows = {
      {"line", params(true, {ctp(good)}), "0101", 0},
      {"unchanged", params(false, {ctp(good)}), "0000", 0},
      {"no ctp files", params(true, {}), "1111", 0},
      {"no parameters", nullptr, "1111", 0},
      {"unreadable line", params(true, {ctp(broken)}), "1111", 1},
  };
  for (const auto& row : rows) {
    // A new capture and a new matrix for each row keep earlier lines and bits out of its counts.
    ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
    const auto matrix = Matrix();
    fixedUnit->UpdateCtkMatrix(matrix, row.params, console.multiplexor());
    EXPECT_EQ(ctk_test::bits_of(*matrix->GetMatrix()), row.bits) << row.name;
    EXPECT_EQ(console.lines().size(), row.notices) << row.name;
  }
  const auto all = Matrix();
  unit->MarkAllocated(all);
  EXPECT_EQ(ctk_test::bits_of(*all->GetMatrix()), "1111");
  // Pairs of start and end, out of order on purpose. The ranges from 1 and 2 MiB touch and become
  // one; those from 3 and 4 MiB overlap and are cut at the 4 MiB capacity, leaving 3 to 4 MiB.
  auto regions = rctapi::MakeEmptyRangeSet();
  regions->push_back({3 * kMiB, 5 * kMiB});
  regions->push_back({kMiB, 2 * kMiB});
  regions->push_back({2 * kMiB, 2 * kMiB + 512});
  regions->push_back({4 * kMiB, 6 * kMiB});
  const auto remapped = fixedUnit->RemapRegions(regions);
  EXPECT_EQ(*remapped, (std::vector<util::rangeset_t>{{kMiB, 2 * kMiB + 512}, {3 * kMiB, 4 * kMiB}}));
}

// Allocation alone decides: block 1 is present with no sectors written and block 3 with one, yet
// both set their whole bit. Image blocks and matrix blocks are both 1 MiB, so they map one to one.
TEST(VhdDynamicUnitCtk, MarksEveryAllocatedBlock) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"dynamic","capacity":4194304,"block_size":1048576,
    "blocks":[{"index":3,"sectors":[1],"seed":1},{"index":1,"sectors":[],"seed":1}]}])");
  const auto matrix = Matrix();
  OpenVhdUnitByFullPath(W(dir / "a.vhd"))->MarkAllocated(matrix);
  EXPECT_EQ(ctk_test::bits_of(*matrix->GetMatrix()), "0101");
}

}  // namespace
