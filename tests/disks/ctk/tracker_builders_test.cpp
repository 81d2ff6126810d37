// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/ctk/vhdx_ctk_tracker_builder.h"
#include "io/cnt/blocks_bit_mask.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/logging/log_capture.h"

namespace tracker_builders_test {
namespace {

using disklib::ctk::hvdisk_tracker_builder_t;
using disklib::vhdx::utils::CVhdxCtkTrackerBuilder;
using disklib::vhdx::utils::CVhdxUnmappedCtkTracker;
using disklib::vhdx::utils::CVhdxUnmappedCtkTrackerBuilder;

// Not a multiple of 4096, so it cannot be mistaken for a block end. A row that expects it says
// that MarkChanged left the out parameter untouched.
constexpr std::uint64_t kNotWritten = 0xDEAD;

// Each row gets a fresh builder, so the bits come from a single call. The reported end is that of
// the last touched block, not of the area: offset 4095 with length 2 covers bytes 4095 and 4096,
// hence blocks 0 and 1 and an end of 8192. In the clipped row the disk has 16284 bytes, yet the
// end is 16384, because the last block counts as a full one.
TEST(HvDiskTrackerBuilder, MarkChangedSetsTheTouchedBlocksAndReportsTheirEnd) {
  struct case_t {
    const char* name;
    std::uint64_t diskSize, offset, length;
    std::string bits;
    std::uint64_t end;
  };
  const case_t cases[] = {
      {"one byte", 4 * 4096, 0, 1, "1000", 4096},
      {"across a block boundary", 4 * 4096, 4095, 2, "1100", 8192},
      {"clipped at the disk's end", 4 * 4096 - 100, 3 * 4096, 1 << 20, "0001", 4 * 4096},
      {"a length that would wrap", 4 * 4096, 4096, ~std::uint64_t{0}, "0111", 4 * 4096},
      {"an empty area at a boundary", 4 * 4096, 8192, 0, "0000", 8192},
      {"at the disk's end", 4 * 4096, 4 * 4096, 10, "0000", kNotWritten},
      {"past the disk's end", 4 * 4096, 5 * 4096, 10, "0000", kNotWritten},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    hvdisk_tracker_builder_t builder(false, c.diskSize, 4096);
    std::uint64_t end = kNotWritten;
    builder.MarkChanged(c.offset, c.length, end);
    EXPECT_EQ(ctk_test::bits_of(*builder.GetMatrix()), c.bits);
    EXPECT_EQ(end, c.end);
  }
}

// With blocks of 512 bytes the first call sets block 1. The second, 10 bytes at 2048, sets the
// whole of block 4.
TEST(HvDiskTrackerBuilder, TheTrackerReportsClearBlocksAsSparseOnlyWhenSparse) {
  for (const bool sparse : {true, false}) {
    hvdisk_tracker_builder_t builder(sparse, 6 * 512, 512);
    std::uint64_t end = 0;
    builder.MarkChanged(512, 512, end);
    builder.MarkChanged(4 * 512, 10, end);
    // Started before the tracker and the cursor are created, so that the initialization line is
    // caught.
    log_capture_t log;
    io::ctk::default_ctk_tracker_cursor_t cursor(builder.CreateTracker(), 512, 6 * 512);
    EXPECT_EQ(ctk_test::picture_of(cursor), sparse ? "SCSSCS" : "UCUUCU");
    EXPECT_THAT(log.text(), testing::HasSubstr(sparse ? "Sparse tracker for VHD disk is initialized."
                                                      : "CTP tracker for VHD disk is initialized."));
  }
}

// A block is unmapped only when the area covers all of it; a touched remainder goes to the partly
// mask. For 5+30 the area is [5, 35): blocks 1 and 2 are whole, 0 and 3 partial. 30+100 is cut at
// byte 40, so block 3 counts as whole. An empty area inside a block (15+0) still marks that block
// partly, while one starting at the image's end marks nothing.
TEST(VhdxUnmappedBuilder, MarkUnmappedSeparatesWholeFromPartialBlocks) {
  struct case_t {
    std::uint64_t offset, length;
    std::string unmapped, partly;
  };
  // Blocks of 10 bytes over a 40-byte image.
  const case_t cases[] = {
      {5, 10, "0000", "1100"},   {10, 5, "0000", "0100"},  {0, 20, "1100", "0000"},
      {5, 30, "0110", "1001"},   {30, 100, "0001", "0000"}, {40, 10, "0000", "0000"},
      {15, 0, "0000", "0100"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    CVhdxUnmappedCtkTrackerBuilder builder(40, 10);
    builder.MarkUnmapped(c.offset, c.length);
    EXPECT_EQ(ctk_test::bits_of(*builder.GetUnmappedMask()), c.unmapped);
    EXPECT_EQ(ctk_test::bits_of(*builder.GetPartlyUnmappedMask()), c.partly);
  }
}

// The rounding goes the other way than for MarkUnmapped: one mapped byte is enough to clear its
// block. 15+10 is [15, 25), which clears blocks 1 and 2, and 35+1000 is cut at byte 50, which
// clears 3 and 4.
TEST(VhdxUnmappedBuilder, MarkMappedClearsEveryTouchedBlockInBothMasks) {
  struct case_t {
    std::uint64_t offset, length;
    std::string unmapped, partly;
  };
  // Before each case: blocks 0-3 unmapped wholly, block 4 partly (image of 50 bytes, blocks of 10).
  const case_t cases[] = {
      {5, 1, "01110", "00001"},
      {15, 10, "10010", "00001"},
      {35, 1000, "11100", "00000"},
      {50, 10, "11110", "00001"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    CVhdxUnmappedCtkTrackerBuilder builder(50, 10);
    builder.MarkUnmapped(0, 45);
    builder.MarkMapped(c.offset, c.length);
    EXPECT_EQ(ctk_test::bits_of(*builder.GetUnmappedMask()), c.unmapped);
    EXPECT_EQ(ctk_test::bits_of(*builder.GetPartlyUnmappedMask()), c.partly);
  }
}

TEST(VhdxUnmappedTracker, ReportsRunsOfSetBitsAsSparseAndClearBitsAsUnchanged) {
  CVhdxUnmappedCtkTracker tracker(ctk_test::mask_of("110001", 4096));
  EXPECT_EQ(tracker.GetName(), "VHDX unmapped CTK tracker");
  EXPECT_EQ(tracker.GetBlockSize(), 4096u);
  // Each triple is first block, area type (2 sparse, 3 unchanged) and end block, which is
  // exclusive.
  const std::vector<test::scripted_run_t> expected = {{0, 2, 2}, {2, 3, 5}, {5, 2, 6}};
  EXPECT_EQ(test::walk_runs(tracker), expected);
  EXPECT_TRUE(tracker.IsEof());
  io::ctk::block_run_t run;
  EXPECT_ANY_THROW(tracker.GetNextChangedBlock(run));
}

TEST(VhdxUnmappedTracker, ASeekInsideARunKeepsItsEnd) {
  CVhdxUnmappedCtkTracker tracker(ctk_test::mask_of("00011100", 512));
  io::ctk::seek_result_t seek;
  // Block 1 lies inside the clear run 0-2. The run then starts at the sought block, not at 0, and
  // still ends at 3.
  tracker.SeekToBlock(1, seek);
  io::ctk::block_run_t run;
  tracker.GetNextChangedBlock(run);
  EXPECT_EQ((test::scripted_run_t{run.firstBlock, run.areaType, run.endBlock}), (test::scripted_run_t{1, 3, 3}));
  tracker.SeekToBlock(4, seek);
  tracker.GetNextChangedBlock(run);
  EXPECT_EQ((test::scripted_run_t{run.firstBlock, run.areaType, run.endBlock}), (test::scripted_run_t{4, 2, 6}));
  // The mask has 8 blocks, so block 9 is beyond its end.
  EXPECT_ANY_THROW(tracker.SeekToBlock(9, seek));
}

TEST(VhdxCtkTrackerBuilder, ChangedWinsOverPartlyUnmappedOverSparseOverUnchanged) {
  // Blocks of 10 over 80 bytes. Changed: block 1 and block 4 (which is also wholly unmapped).
  // Unmapped: [20, 60) makes 2-5 whole; [65, 72) makes 6 and 7 partial.
  CVhdxCtkTrackerBuilder builder(80, 10, false);
  std::uint64_t end = 0;
  builder.GetTrackerBuilder()->MarkChanged(10, 10, end);
  builder.GetTrackerBuilder()->MarkChanged(40, 1, end);
  builder.MarkUnmapped(20, 40);
  builder.MarkUnmapped(65, 7);
  const auto cursor = builder.CreateCursor();
  // Blocks 6 and 7 were not marked changed but come out as C: a partly unmapped block cannot be
  // skipped as sparse. Block 4 is in the unmapped mask too, and its changed mark wins.
  EXPECT_EQ(ctk_test::picture_of(*cursor), "UCSSCSCC");
}

TEST(VhdxCtkTrackerBuilder, ASparseBuilderHasNoUnmappedMasksAndAPlainCursor) {
  CVhdxCtkTrackerBuilder builder(40, 10, true);
  EXPECT_EQ(builder.GetUnmappedBuilder(), nullptr);
  // Without masks both calls must be harmless and leave no trace in the picture below.
  builder.MarkUnmapped(0, 40);
  builder.MarkMapped(0, 40);
  std::uint64_t end = 0;
  builder.GetTrackerBuilder()->MarkChanged(25, 1, end);
  const auto cursor = builder.CreateCursor();
  EXPECT_NE(std::dynamic_pointer_cast<io::ctk::default_ctk_tracker_cursor_t>(cursor), nullptr);
  // Byte 25 lies in block 2. The other blocks are S because a sparse tracker reports its clear
  // blocks that way, not because of the unmapped call.
  EXPECT_EQ(ctk_test::picture_of(*cursor), "SSCS");
}

}  // namespace
}  // namespace tracker_builders_test
