// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/vhd/vhd_disk.h"
#include "io/ctk/ctk_cursor.h"
#include "io/filesys/host_file_browser.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace vhd_disk_ctk_test {

using namespace disklib::vhd;
using namespace disklib::ctk::spec;
using vhd_test::W;

// Checks which blocks a chained CVhdDisk reports as changed. A test puts a specification together,
// passes it to TryCreateTracker and draws the cursor it gets back as one letter for each 2 MiB
// block: C for changed, U for unchanged, S in the pictures where the block tables decide and
// neither unit holds the block. What reaches the console and what reaches the log are checked
// apart, since some conditions are only logged. The last test looks instead at changes in the VHD
// file that its block table does not account for.
constexpr std::uint64_t kBlock = 2 << 20;

// Six blocks: the base holds 0 and 2, the child 0 and 1.
constexpr const char* kChain = R"([
  {"name":"base.vhd","type":"dynamic","capacity":12582912,"id":"aaaaaaaa-0000-0000-0000-000000000001",
   "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1],"seed":2}]},
  {"name":"child.vhd","type":"differencing","capacity":12582912,
   "parent":{"image":"base.vhd","locators":[["W2ku","C:\\vms\\base.vhd"],["W2ru",".\\base.vhd"]]},
   "blocks":[{"index":0,"sectors":[8],"seed":7},{"index":1,"sectors":"all","seed":8}]}])";

// Builds both files in the directory but names only the child; the disk finds the base itself. The
// absolute locator is a Windows path that is not in the directory, so the relative one has to lead
// there.
std::shared_ptr<CVhdDisk> OpenChain(const testsupport::temp_dir_t& dir) {
  vhd_test::build_fixture(dir, kChain);
  return std::make_shared<CVhdDisk>(std::make_shared<filesys::host_file_browser_t>(W(dir.path())),
                                    W(dir / "child.vhd"));
}

// Carries the point as the rctId. The disk path is a fixed Windows path and does not lead to the
// fixture's file.
std::shared_ptr<ctk_spec_t> RctSpec(const std::wstring& point) {
  auto params = std::make_shared<CHvRctParams>();
  params->diskPath = L"C:\\vms\\child.vhd";
  params->rctId = point;
  auto spec = std::make_shared<ctk_spec_t>();
  spec->params = params;
  return spec;
}

// Tracks the whole disk, 12582912 / 2 MiB = 6 blocks, so each picture has six letters. Notices to
// the user go to the sink.
std::string Picture(CVhdDisk& disk, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
                    const std::shared_ptr<io::CCoutMultiplexor>& sink) {
  const auto cursor = disk.TryCreateTracker(disk.GetDiskSize(), kBlock, spec, sink);
  return ctk_test::picture_of(*cursor);
}

TEST(VhdDiskCtk, ThePlaceholderPointMarksEveryUnitsBlocksAndAnyOtherPointGoesToTheQuery) {
  testsupport::temp_dir_t dir;
  auto disk = OpenChain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  {
    log_capture_t log;
    // The units' tables are joined: base blocks 0 and 2 with child blocks 0 and 1 give 0, 1 and 2.
    EXPECT_EQ(Picture(*disk, RctSpec(kNoRctPointId), console.multiplexor()), "CCCSSS");
    EXPECT_NE(log.text().find("Updating CTK matrix for VHD 'child.vhd' using VHD disk BAT."), std::string::npos);
  }
  // One letter in lower case: a real point, which this host cannot answer,
  // so the whole disk counts as changed.
  std::wstring lower = kNoRctPointId;
  // Differs from the placeholder only in the case of one letter, so the comparison has to be
  // case-sensitive.
  lower[5] = L'f';
  log_capture_t log;
  EXPECT_EQ(Picture(*disk, RctSpec(lower), console.multiplexor()), "CCCCCC");
  EXPECT_NE(log.text().find("Updating CTK matrix for VHD 'child.vhd' using Native RCT."), std::string::npos);
}

TEST(VhdDiskCtk, WithoutASpecificationEveryUnitIsToldOnceThatItHasNoFiles) {
  testsupport::temp_dir_t dir;
  auto disk = OpenChain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  // With a null specification both units fall back to their block tables, which gives the same
  // picture as the placeholder point.
  EXPECT_EQ(Picture(*disk, nullptr, console.multiplexor()), "CCCSSS");
  const std::vector<std::string> lines = console.lines();
  // Stops here on any other count, because the lines are indexed below. The notices come in chain
  // order, child first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("--ct:Change tracking files are not specified for VHD child.vhd"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("--ct:Change tracking files are not specified for VHD base.vhd"), std::string::npos)
      << lines[1];
  EXPECT_NE(log.text().find("VHD disk has no change tracking specification."), std::string::npos);
  EXPECT_NE(log.text().find("Change tracking files are not specified for VHD 'base.vhd'."), std::string::npos);
}

TEST(VhdDiskCtk, ADisabledUnitIsLoggedAndNotNotified) {
  testsupport::temp_dir_t dir;
  auto disk = OpenChain(dir);
  auto params = std::make_shared<CHvDiskCtkParams>();
  // Disabling the base does not drop its data from the result: its blocks 0 and 2 still count as
  // changed.
  params->ctkDisabledUnits = {"base.vhd"};
  auto unchanged = std::make_shared<SHvDiskParams>();
  unchanged->name = "child.vhd";
  // The child is named as unchanged, so its block 1 becomes U although its table holds it.
  unchanged->changedSinceLastBackup = false;
  params->disks = {unchanged};
  auto spec = std::make_shared<ctk_spec_t>();
  spec->params = params;
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  // The child did not change; the base, without parameters, marks its blocks.
  EXPECT_EQ(Picture(*disk, spec, console.multiplexor()), "CUCUUU");
  // The base has no tracking files either, but being disabled on purpose it is mentioned in the
  // log only.
  EXPECT_TRUE(console.lines().empty());
  EXPECT_NE(log.text().find("CTK for unit 'base.vhd' is disabled."), std::string::npos);
}

TEST(VhdDiskCtk, AFailureGivesTheWholeDiskWithOneNoticeAndOnlyAZeroBlockSizeThrows) {
  testsupport::temp_dir_t dir;
  auto disk = OpenChain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  // Setting up the tracker fails for this point. The failure is not thrown: the call returns a
  // cursor that marks the whole disk, so nothing can be missed.
  const auto cursor = disk->TryCreateTracker(disk->GetDiskSize(), kBlock, RctSpec(L"rct"), console.multiplexor());
  EXPECT_EQ(cursor->GetName(), "CTK_NONE");
  EXPECT_EQ(ctk_test::picture_of(*cursor), "CCCCCC");
  // One notice for the disk, although the chain has two units.
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_NE(console.lines()[0].find("--ct:"), std::string::npos);
  EXPECT_NE(log.text().find("Failed to initialize change tracker for VHD '" + (dir / "child.vhd") + "'."),
            std::string::npos);
  // A block size of zero is a mistake in the call itself, with no cursor to fall back to, so this
  // one does throw.
  EXPECT_NE(testsupport::what_of([&] { disk->TryCreateTracker(disk->GetDiskSize(), 0, nullptr, nullptr); })
                .find("Invalid block granularity: [0]."),
            std::string::npos);
}

// The file's changes the CTP line reports, less the ranges the top unit's BAT
// accounts for.
TEST(VhdDiskCtk, UnaccountedChangesLieOutsideTheBatCoverage) {
  testsupport::temp_dir_t dir;
  auto disk = OpenChain(dir);
  // The header area takes 3072 bytes, two block records 2 * (512 + 2 MiB) and the footer 512:
  // 4198912 in all, a little above 4 MiB.
  const std::uint64_t fileSize = testsupport::read_file(dir / "child.vhd").size();
  // child.vhd: header, BAT and locators up to 3072, block 0's and block 1's
  // records behind them, the footer last. 1 MiB CTP blocks 0, 2 and 6 changed.
  std::vector<unsigned> indices(8, 0);
  // 9 lies above the initial index 5 given below, so these three blocks count as changed; the
  // zeros do not.
  indices[0] = indices[2] = indices[6] = 9;
  // Tracks 8 MiB in 1 MiB blocks, hence eight indices, and so reaches well beyond the end of the
  // file.
  const std::string ctp = ctk_test::write_ctk_file(
      dir, "child.ctp",
      R"({"kind":"ctp","block_size":1048576,"tracked_size":8388608,"indices":)" + ctk_test::json_list(indices) + "}");
  auto file = std::make_shared<SCtpFileParams>();
  file->path = ctp;
  file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  file->initialIndex = 5;
  auto child = std::make_shared<SHvDiskParams>();
  child->name = "child.vhd";
  child->ctpFiles = {file};
  auto params = std::make_shared<CHvDiskCtkParams>();
  params->disks = {child};
  auto spec = std::make_shared<ctk_spec_t>();
  spec->params = params;
  const auto ranges = disk->TryCreateUnaccountedChangesMatrix(spec);
  // The BAT covers [0, fileSize): only block 6, beyond the file, remains.
  ASSERT_LT(fileSize, 6u << 20);
  // Blocks 0 and 2 lie inside the covered file and drop out. The range left is half open, from 6
  // MiB up to 7 MiB.
  EXPECT_EQ(*ranges, (std::vector<util::rangeset_t>{{6u << 20, 7u << 20}}));
  // Without a specification the result is an empty matrix, not a null pointer.
  EXPECT_TRUE(disk->TryCreateUnaccountedChangesMatrix(nullptr)->empty());
}

}  // namespace vhd_disk_ctk_test
