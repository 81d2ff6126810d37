// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "io/ctk/ctk_cursor.h"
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

std::shared_ptr<tracker_t> tracker_over(std::vector<bool> bits, bool allocationMap = true) {
  return std::make_shared<tracker_t>(allocationMap, std::make_shared<mask_t>(mask_t{std::move(bits)}));
}

struct run_t {
  std::uint64_t first;
  std::int32_t type;
  std::uint64_t end;
  bool operator==(const run_t&) const = default;
};

std::vector<run_t> walk(default_ctk_tracker_cursor_t& cursor) {
  std::vector<run_t> runs;
  while (!cursor.IsEof()) {
    block_run_t run;
    cursor.GetNextChangedBlock(run);
    runs.push_back({run.firstBlock, run.areaType, run.endBlock});
    seek_result_t seek;
    seek.words[0] = 99;
    cursor.SeekToBlock(run.endBlock, seek);
    EXPECT_EQ(seek.words[0], 0u);
  }
  return runs;
}

using testsupport::what_of;

TEST(CtkCursor, MarkedBlocksAreDataRunsAndGapsAreSingleRuns) {
  default_ctk_tracker_cursor_t cursor(tracker_over({1, 0, 0, 0, 0, 1, 0, 0}), 512, 8 * 512);
  EXPECT_EQ(walk(cursor), (std::vector<run_t>{{0, 1, 1}, {1, 2, 5}, {5, 1, 6}, {6, 2, 8}}));
  EXPECT_EQ(what_of([&] {
              block_run_t run;
              cursor.GetNextChangedBlock(run);
            }),
            "Disk EOF was reached.");
}

TEST(CtkCursor, ASeekPastAMarkedBlockIsRefused) {
  default_ctk_tracker_cursor_t cursor(tracker_over({1, 0, 0, 0, 0, 1, 0, 0}), 512, 8 * 512);
  seek_result_t seek;
  cursor.SeekToBlock(1, seek);
  EXPECT_EQ(what_of([&] { cursor.SeekToBlock(6, seek); }),
            "Incorrect tracker position: some data blocks are missed. Requested position: [6]. Next changed block: "
            "[5].");
  EXPECT_EQ(cursor.GetPosition(), 1u);
  cursor.SeekToBlock(3, seek);
  cursor.SeekToBlock(2, seek);
  EXPECT_EQ(cursor.GetPosition(), 2u) << "moving inside an unmarked run is allowed, backwards too";
}

TEST(CtkCursor, UnmarkedDisksAndFullyMarkedDisks) {
  default_ctk_tracker_cursor_t none(tracker_over({0, 0, 0}), 512, 3 * 512);
  EXPECT_EQ(walk(none), (std::vector<run_t>{{0, 2, 3}}));
  default_ctk_tracker_cursor_t unchanged(tracker_over({0, 0, 0}, false), 512, 3 * 512);
  EXPECT_EQ(walk(unchanged), (std::vector<run_t>{{0, 3, 3}}));
  default_ctk_tracker_cursor_t all(tracker_over({1, 1, 1}), 512, 3 * 512);
  EXPECT_EQ(walk(all), (std::vector<run_t>{{0, 1, 1}, {1, 1, 2}, {2, 1, 3}}));
}

TEST(CtkCursor, ThePartialLastBlockCountsAndTheEndIsAValidSeek) {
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
  EXPECT_FALSE(tracker_over({0, 0})->NextChangedBlock(block));

  std::uint64_t value = 0;
  std::uint8_t flag = 9;
  tracker->ReportRun(value, flag, 0, 42);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(flag, 1);
}

}  // namespace
