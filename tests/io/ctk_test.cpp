// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "io/ctk/ctk_cursor.h"
#include "io/ctk/default_tracker.h"
#include "io/ctk/sparse_ctk_cursor.h"
#include "tests/support/exception_text.h"

namespace {

using io::ctk::block_run_t;
using io::ctk::default_ctk_tracker_cursor_t;
using io::ctk::seek_result_t;

// The two operations the tracker uses of a blocks bit mask.
struct mask_t {
  std::vector<bool> bits;
  std::uint64_t GetBitsCount() const { return bits.size(); }
  bool GetBit(std::uint64_t i) const { return bits.at(i); }
};

using tracker_t = io::ctk::basic_bitmap_tracker_t<mask_t>;

// The length of bits is the number of blocks the tracker knows about. It is independent of the
// disk size given to a cursor, so the two can be made to disagree on purpose.
std::shared_ptr<tracker_t> tracker_over(std::vector<bool> bits, bool allocationMap = true) {
  return std::make_shared<tracker_t>(allocationMap, std::make_shared<mask_t>(mask_t{std::move(bits)}));
}

// One run as a plain value, with end being the block after the last one. The defaulted comparison
// lets a whole walk be checked against a list of runs in a single expectation.
struct run_t {
  std::uint64_t first;
  std::int32_t type;
  std::uint64_t end;
  bool operator==(const run_t&) const = default;
};

// Reads a cursor to its end: it asks for the run at the current position, records it, then seeks
// to the end of that run. The loop relies on every run ending beyond the position it was asked for
// at; an empty run would make it spin forever.
std::vector<run_t> walk(default_ctk_tracker_cursor_t& cursor) {
  std::vector<run_t> runs;
  while (!cursor.IsEof()) {
    block_run_t run;
    cursor.GetNextChangedBlock(run);
    runs.push_back({run.firstBlock, run.areaType, run.endBlock});
    seek_result_t seek;
    // A nonzero value is planted first, so that the check after the seek shows SeekToBlock itself
    // writing the zero.
    seek.words[0] = 99;
    cursor.SeekToBlock(run.endBlock, seek);
    EXPECT_EQ(seek.words[0], 0u);
  }
  return runs;
}

using testsupport::what_of;

TEST(CtkCursor, MarkedBlocksAreDataRunsAndGapsAreSingleRuns) {
  default_ctk_tracker_cursor_t cursor(tracker_over({1, 0, 0, 0, 0, 1, 0, 0}), 512, 8 * 512);
  // A marked block is a type 1 run of its own, while neighbouring unmarked blocks are joined:
  // blocks 1 to 4 come back as one type 2 run ending at 5.
  EXPECT_EQ(walk(cursor), (std::vector<run_t>{{0, 1, 1}, {1, 2, 5}, {5, 1, 6}, {6, 2, 8}}));
  // The walk has left the cursor at block 8, the end of the disk. Asking for a run there throws
  // and does not hand back an empty run.
  EXPECT_EQ(what_of([&] {
              block_run_t run;
              cursor.GetNextChangedBlock(run);
            }),
            "Disk EOF was reached.");
}

TEST(CtkCursor, ASeekPastAMarkedBlockIsRefused) {
  default_ctk_tracker_cursor_t cursor(tracker_over({1, 0, 0, 0, 0, 1, 0, 0}), 512, 8 * 512);
  seek_result_t seek;
  // Block 0 is marked, yet stepping from it to 1 is accepted, because the cursor stands on that
  // block. What is refused below is jumping over a mark that lies further ahead.
  cursor.SeekToBlock(1, seek);
  EXPECT_EQ(what_of([&] { cursor.SeekToBlock(6, seek); }),
            "Incorrect tracker position: some data blocks are missed. Requested position: [6]. Next changed block: "
            "[5].");
  // The refused seek must leave the position alone, since the two seeks that follow start from
  // block 1.
  EXPECT_EQ(cursor.GetPosition(), 1u);
  cursor.SeekToBlock(3, seek);
  cursor.SeekToBlock(2, seek);
  EXPECT_EQ(cursor.GetPosition(), 2u) << "moving inside an unmarked run is allowed, backwards too";
}

TEST(CtkCursor, UnmarkedDisksAndFullyMarkedDisks) {
  default_ctk_tracker_cursor_t none(tracker_over({0, 0, 0}), 512, 3 * 512);
  EXPECT_EQ(walk(none), (std::vector<run_t>{{0, 2, 3}}));
  // The marks are the same as above and the allocation-map flag alone differs: unmarked runs have
  // type 2 with the flag set and type 3 without it.
  default_ctk_tracker_cursor_t unchanged(tracker_over({0, 0, 0}, false), 512, 3 * 512);
  EXPECT_EQ(walk(unchanged), (std::vector<run_t>{{0, 3, 3}}));
  default_ctk_tracker_cursor_t all(tracker_over({1, 1, 1}), 512, 3 * 512);
  // Unlike gaps, adjacent marked blocks are not joined, so three marks give three runs of one
  // block.
  EXPECT_EQ(walk(all), (std::vector<run_t>{{0, 1, 1}, {1, 1, 2}, {2, 1, 3}}));
}

TEST(CtkCursor, ThePartialLastBlockCountsAndTheEndIsAValidSeek) {
  // 2500 bytes in blocks of 1000 make two full blocks and one of 500 bytes, so the count is
  // rounded up to 3. Position 3 is then the end of the disk and a valid target, while 4 lies
  // beyond it.
  default_ctk_tracker_cursor_t cursor(tracker_over({0, 0, 0}), 1000, 2500);
  EXPECT_EQ(cursor.GetBlocksCount(), 3u);
  seek_result_t seek;
  EXPECT_EQ(what_of([&] { cursor.SeekToBlock(4, seek); }), "Current position exceeds disk EOF.");
  cursor.SeekToBlock(3, seek);
  EXPECT_TRUE(cursor.IsEof());
}

TEST(CtkCursor, RefusesAMissingTrackerAndAZeroBlockSize) {
  EXPECT_EQ(what_of([] { default_ctk_tracker_cursor_t(nullptr, 512, 512); }), "CTK tracker is null.");
  EXPECT_THROW(default_ctk_tracker_cursor_t(tracker_over({1}), 0, 512), exc::runtime_exc_t);
}

TEST(CtkCursor, MarksBeyondTheDiskDoNotLeadPastItsEnd) {
  // The mask has six bits but the disk has three blocks. The mark at 5 must not stretch the
  // unmarked run to 5; the run is cut at the disk's end, block 3.
  default_ctk_tracker_cursor_t cursor(tracker_over({0, 0, 0, 0, 0, 1}), 512, 3 * 512);
  EXPECT_EQ(walk(cursor), (std::vector<run_t>{{0, 2, 3}}));
}

TEST(BitmapTracker, ReportsSetBitsInOrderThenNothing) {
  auto tracker = tracker_over({0, 1, 0, 1});
  EXPECT_EQ(tracker->GetName(), "bitmap_tracker://");
  std::uint64_t block = 0;
  ASSERT_TRUE(tracker->NextChangedBlock(block));
  EXPECT_EQ(block, 1u);
  ASSERT_TRUE(tracker->NextChangedBlock(block));
  EXPECT_EQ(block, 3u);
  EXPECT_FALSE(tracker->NextChangedBlock(block));
  // With no bit set, the very first call already returns false.
  EXPECT_FALSE(tracker_over({0, 0})->NextChangedBlock(block));

  // Both outputs start with values other than the expected ones, so the checks prove that
  // ReportRun writes them.
  std::uint64_t value = 0;
  std::uint8_t flag = 9;
  tracker->ReportRun(value, flag, 0, 42);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(flag, 1);
}

// Marked blocks hold data (kind 2 runs), gaps are empty (kind 3), whatever the
// tracker's own allocation-map flag says.
TEST(SparseCtkCursor, MarkedBlocksAreSparseRunsAndGapsUnchangedRuns) {
  // The disk size is given in bytes apart from the marks, because a size that is no multiple of
  // 512 adds a partial last block: 2 * 512 + 1 bytes are three blocks, and the run over the last
  // one still ends at 3.
  const struct {
    const char* name;
    std::vector<bool> marks;
    bool allocationMap;
    std::uint64_t diskSize;
    std::vector<run_t> runs;
  } cases[] = {
      {"no marks over 10 blocks", std::vector<bool>(10, false), true, 10 * 512, {{0, 3, 10}}},
      {"marks at 2 and 5 of 8",
       {0, 0, 1, 0, 0, 1, 0, 0},
       false,
       8 * 512,
       {{0, 3, 2}, {2, 2, 3}, {3, 3, 5}, {5, 2, 6}, {6, 3, 8}}},
      {"partial last block, marked", {0, 0, 1}, true, 2 * 512 + 1, {{0, 3, 2}, {2, 2, 3}}},
      {"partial last block, unmarked", {1, 0, 0}, false, 2 * 512 + 256, {{0, 2, 1}, {1, 3, 3}}},
      {"every block marked", {1, 1, 1}, true, 3 * 512, {{0, 2, 1}, {1, 2, 2}, {2, 2, 3}}},
  };
  for (const auto& c : cases) {
    io::ctk::CSparseCtkTrackerCursor cursor(tracker_over(c.marks, c.allocationMap), 512, c.diskSize);
    EXPECT_EQ(walk(cursor), c.runs) << c.name;
    EXPECT_EQ(what_of([&] {
                block_run_t run;
                cursor.GetNextChangedBlock(run);
              }),
              "Disk EOF was reached.")
        << c.name;
  }
}

TEST(SparseCtkCursor, RefusesAMissingTrackerAndKeepsTheSeekRules) {
  EXPECT_EQ(what_of([] { io::ctk::CSparseCtkTrackerCursor(nullptr, 512, 4096); }), "CTK tracker is null.");
  // The mark at 2 lies between the start position 0 and the target 3, so the seek is refused with
  // the same text that the default cursor gives.
  io::ctk::CSparseCtkTrackerCursor cursor(tracker_over({0, 0, 1, 0}), 512, 4 * 512);
  seek_result_t seek;
  EXPECT_EQ(
      what_of([&] { cursor.SeekToBlock(3, seek); }),
      "Incorrect tracker position: some data blocks are missed. Requested position: [3]. Next changed block: [2].");
}

TEST(DefaultTracker, MarksEveryBlockOfTheDisk) {
  // The expected number of blocks is the disk size divided by the granularity, rounded up: 10 *
  // 4096 + 1 bytes give 11 blocks, a single byte gives one block of 1 MiB, and an empty disk gives
  // none.
  const struct {
    std::uint64_t diskSize;
    std::uint64_t granularity;
    std::uint64_t blocks;
  } cases[] = {{10 * 4096, 4096, 10}, {10 * 4096 + 1, 4096, 11}, {0, 4096, 0}, {1, 1u << 20, 1}};
  for (const auto& c : cases) {
    io::ctk::default_tracker_t tracker(c.diskSize, c.granularity);
    EXPECT_EQ(tracker.GetName(), "CTK_NONE");
    EXPECT_TRUE(tracker.IsAllocationMap());
    std::vector<std::uint64_t> reported;
    std::uint64_t block = 0;
    while (tracker.NextChangedBlock(block)) reported.push_back(block);
    std::vector<std::uint64_t> expected(c.blocks);
    for (std::uint64_t i = 0; i < c.blocks; ++i) expected[i] = i;
    EXPECT_EQ(reported, expected) << c.diskSize;
    // An exhausted tracker stays exhausted: asking once more after the loop still returns false.
    EXPECT_FALSE(tracker.NextChangedBlock(block));
  }
  // Over a cursor every block is a data run.
  default_ctk_tracker_cursor_t cursor(std::make_shared<io::ctk::default_tracker_t>(3 * 512, 512), 512, 3 * 512);
  EXPECT_EQ(walk(cursor), (std::vector<run_t>{{0, 1, 1}, {1, 1, 2}, {2, 1, 3}}));
  EXPECT_EQ(what_of([] { io::ctk::default_tracker_t(4096, 0); }),
            "Failed to initialize default disk changes tracker. Invalid block granularity: [0].");
}

}  // namespace
