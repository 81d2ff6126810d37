// SPDX-License-Identifier: GPL-3.0-or-later
// Change trackers of VHDX chains built by tests/fixtures/vhdx_builder.py:
// from the BATs, from CTP files per image and the fallback; and the file
// changes the image does not account for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/vhdx/vhdx_disk.h"
#include "io/ctk/ctk_cursor.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vhdx_disk_ctk_test {

using namespace disklib::vhdx;
using namespace disklib::ctk::spec;
using testing::HasSubstr;
using vhdx_image::kMiB;

// Six 1 MiB blocks: the base holds 0 and 2 and leaves 4 unmapped; the child
// holds parts of 0 and 1 and has 5 in the zero state.
const char* const kChain = R"({"images": [
  {"name": "base.vhdx", "size": 6291456, "writes": [[0, 2048, 1], [4096, 8, 2]], "bat_states": [[4, 3]]},
  {"name": "child.vhdx", "size": 6291456, "parent": "base.vhdx", "writes": [[8, 8, 3], [2048, 100, 4]],
   "bat_states": [[5, 2]]}]})";

// Runs the builder on the written JSON as a separate process, then opens the child through a
// browser rooted at the directory that holds both images. A bad exit status is a non-fatal
// failure, so the open is still tried. Callers declare the directory before the disk, so the disk
// is destroyed first.
std::shared_ptr<CVhdxDisk> open_chain(const testsupport::temp_dir_t& dir) {
  testsupport::write_file(dir / "chain.json", kChain);
  int status = -1;
  const std::string output = vhdx_image::tool("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) +
                                                  "/tests/fixtures/vhdx_builder.py' '" + (dir / "chain.json") + "' '" +
                                                  dir.path() + "'",
                                              &status);
  EXPECT_EQ(status, 0) << output;
  auto disk = std::make_shared<CVhdxDisk>();
  disk->DiskOpen(filesys::filesys_browser_with_open_retries_t::create(
                     std::make_shared<filesys::host_file_browser_t>(util::utf8_to_wstr(dir.path()), true, false), 1,
                     100),
                 util::utf8_to_wstr(dir / "child.vhdx"));
  return disk;
}

std::shared_ptr<ctk_spec_t> rct_spec(const std::wstring& point) {
  auto params = std::make_shared<CHvRctParams>();
  params->diskPath = L"C:\\vms\\child.vhdx";
  params->rctId = point;
  auto spec = std::make_shared<ctk_spec_t>();
  spec->params = params;
  return spec;
}

// Both lists go by image name: the first brings parameters per image, the second names the images
// whose tracking is disabled. An image may be in neither.
std::shared_ptr<ctk_spec_t> disk_spec(std::vector<std::shared_ptr<SHvDiskParams>> disks,
                                      std::vector<std::string> disabled) {
  auto params = std::make_shared<CHvDiskCtkParams>();
  params->disks = std::move(disks);
  params->ctkDisabledUnits = std::move(disabled);
  auto spec = std::make_shared<ctk_spec_t>();
  spec->params = params;
  return spec;
}

// Six blocks of 1 MiB tracked in steps of 1 MiB give six letters, one per block: C for changed, S
// for sparse, U for unmarked. The tracker is a temporary that lives until the picture is drawn.
std::string picture(CVhdxDisk& disk, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
                    const std::shared_ptr<io::CCoutMultiplexor>& sink) {
  return ctk_test::picture_of(*disk.TryCreateTracker(disk.GetDiskSize(), kMiB, spec, sink));
}

// The file offset of a payload block, from the BAT the builder puts at 3 MiB (chunk ratio 4096).
std::uint64_t block_offset(const std::string& image, std::uint64_t block) {
  const std::string bytes = testsupport::read_file(image);
  const std::vector<std::uint8_t> bat(bytes.begin() + 3 * kMiB, bytes.begin() + 4 * kMiB);
  // An entry is 8 bytes with its state in the low bits, so the low 20 bits are cleared to leave
  // the offset: 0x400006 gives 0x400000, or 4 MiB. Blocks below 4096 have no sector bitmap entry
  // before them, so the block number is the index.
  return vhdx_test::get64(bat, 8 * block) & ~std::uint64_t{0xFFFFF};
}

// Blocks 0 and 2 are in the base, 0 and 1 in the child, so the BATs give C for 0 to 2. Blocks 3 to
// 5 hold no data in either image and are S.
TEST(VhdxDiskCtk, ThePlaceholderPointMarksTheChainsPresentBlocksAndAnyOtherPointGoesToTheQuery) {
  testsupport::temp_dir_t dir;
  const auto disk = open_chain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  {
    log_capture_t log;
    EXPECT_EQ(picture(*disk, rct_spec(kNoRctPointId), console.multiplexor()), "CCCSSS");
    EXPECT_THAT(log.text(), HasSubstr("Updating CTK matrix for VHDX 'child.vhdx' using VHDX disk BAT."));
  }
  // One changed character makes it another point, which goes to the native query. That fails here
  // and the tracker falls back to marking everything, so blocks 3 to 5, sparse above, are now C.
  std::wstring lower = kNoRctPointId;
  lower[5] = L'f';
  log_capture_t log;
  const auto cursor = disk->TryCreateTracker(disk->GetDiskSize(), kMiB, rct_spec(lower), console.multiplexor());
  EXPECT_EQ(cursor->GetName(), "CTK_NONE");
  EXPECT_EQ(ctk_test::picture_of(*cursor), "CCCCCC");
  EXPECT_THAT(log.text(), HasSubstr("Updating CTK matrix for VHDX 'child.vhdx' using Native RCT."));
  EXPECT_THAT(log.text(), HasSubstr("Failed to initialize change tracker for VHDX '" + (dir / "child.vhdx") + "'."));
  // The capture spans both trackers, so one line in all also means that the BAT run printed
  // nothing.
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_THAT(console.lines()[0], HasSubstr("--ct:"));
}

TEST(VhdxDiskCtk, WithoutASpecificationEachImageParentsFirstIsToldItHasNoFiles) {
  testsupport::temp_dir_t dir;
  const auto disk = open_chain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  EXPECT_EQ(picture(*disk, nullptr, console.multiplexor()), "CCCSSS");
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("--ct:Change tracking files are not specified for VHDX 'base.vhdx'"));
  EXPECT_THAT(lines[1], HasSubstr("--ct:Change tracking files are not specified for VHDX 'child.vhdx'"));
  EXPECT_THAT(log.text(), HasSubstr("There is no change tracking specification for VHDX units."));
  EXPECT_THAT(log.text(), HasSubstr("Change tracking files are not specified for VHDX unit 'child.vhdx'."));
}

TEST(VhdxDiskCtk, IncrementalRunsReportUnmappedBlocksAsSparseAndFollowEachImagesCtpFile) {
  testsupport::temp_dir_t dir;
  const auto disk = open_chain(dir);
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  {
    // The base is disabled: its present blocks count as changed. The child
    // did not change: its blocks, its zero block 5 too, stay unmarked.
    auto unchanged = std::make_shared<SHvDiskParams>();
    unchanged->name = "child.vhdx";
    unchanged->changedSinceLastBackup = false;
    log_capture_t log;
    // Blocks 0 and 2 are the base's, hence C; 1 belongs to the unchanged child, hence U. Block 3
    // is mapped nowhere and is U, while 4 has the explicit unmapped state and is S.
    EXPECT_EQ(picture(*disk, disk_spec({unchanged}, {"base.vhdx"}), console.multiplexor()), "CUCUSU");
    EXPECT_THAT(log.text(), HasSubstr("CTK for unit 'base.vhdx' is disabled."));
    EXPECT_THAT(log.text(), HasSubstr("VHDX 'child.vhdx' was not changed since the last backup."));
    EXPECT_TRUE(console.lines().empty());
  }
  // The child's CTP file: block 0's file MiB changed after the initial
  // index, block 1's before it; block 5 (zero) is sparse.
  const std::uint64_t fileSize = testsupport::read_file(dir / "child.vhdx").size();
  // One index per MiB of the image file, not of the disk: a block's entry is found by dividing its
  // file offset by 1 MiB.
  std::vector<unsigned> indices(fileSize / kMiB, 0);
  indices[block_offset(dir / "child.vhdx", 0) / kMiB] = 9;
  indices[block_offset(dir / "child.vhdx", 1) / kMiB] = 3;
  auto file = std::make_shared<SCtpFileParams>();
  file->path = ctk_test::write_ctk_file(dir, "child.ctp",
                                        R"({"kind":"ctp","block_size":1048576,"tracked_size":)" +
                                            std::to_string(fileSize) + R"(,"indices":)" + ctk_test::json_list(indices) +
                                            "}");
  file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  file->initialIndex = 5;
  auto child = std::make_shared<SHvDiskParams>();
  child->name = "child.vhdx";
  child->ctpFiles = {file};
  // Block 0 is C through the base already, and block 1 with index 3, below the initial 5, stays U.
  // The child now counts as changed, so its zero block 5 turns from U to S.
  EXPECT_EQ(picture(*disk, disk_spec({child}, {"base.vhdx"}), console.multiplexor()), "CUCUSS");
  EXPECT_TRUE(console.lines().empty());
}

TEST(VhdxDiskCtk, UnaccountedChangesLieOutsideWhatTheImageUses) {
  testsupport::temp_dir_t dir;
  const auto disk = open_chain(dir);
  // child.vhdx: 4 MiB of structures, then blocks 0 and 1 and the sector bitmap.
  const auto used = disk->GetBatMatrix();
  // Two payload blocks and one bitmap block of 1 MiB after the 4 MiB of structures end at 7 MiB,
  // and ranges that touch come back as one.
  EXPECT_EQ(*used, (std::vector<util::rangeset_t>{{0, 7 * kMiB}}));
  std::vector<unsigned> indices(10, 0);
  // MiB 1 lies in the structures and 5 among the blocks, both inside the used 7 MiB; 9 lies past
  // them. All three changed after index 5, but just the range from 9 to 10 MiB is left
  // unexplained.
  indices[1] = indices[5] = indices[9] = 9;
  auto file = std::make_shared<SCtpFileParams>();
  file->path = ctk_test::write_ctk_file(
      dir, "child.ctp",
      R"({"kind":"ctp","block_size":1048576,"tracked_size":10485760,"indices":)" + ctk_test::json_list(indices) + "}");
  file->generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  file->initialIndex = 5;
  auto child = std::make_shared<SHvDiskParams>();
  child->name = "child.vhdx";
  child->ctpFiles = {file};
  EXPECT_EQ(*disk->TryCreateUnaccountedChangesMatrix(disk_spec({child}, {})),
            (std::vector<util::rangeset_t>{{9 * kMiB, 10 * kMiB}}));
  EXPECT_TRUE(disk->TryCreateUnaccountedChangesMatrix(nullptr)->empty());
}

}  // namespace vhdx_disk_ctk_test
