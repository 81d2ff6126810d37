// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ctk/multi_tracker_cursor.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/io/scripted_cursor.h"
#include "tests/support/exception_text.h"

namespace {

using io::ctk::CMultiTrackerCursor;
using test::scripted_cursor_t;
using test::scripted_run_t;
using testsupport::what_of;

using runs_t = std::vector<scripted_run_t>;
using members_t = std::vector<std::shared_ptr<io::ctk::ctk_tracker_cursor_t>>;

constexpr std::uint64_t kBlock = 65536;

std::shared_ptr<scripted_cursor_t> member(runs_t runs, std::string name = "scripted", bool allocationMap = false) {
  return std::make_shared<scripted_cursor_t>(std::move(runs), kBlock, std::move(name), allocationMap);
}

scripted_run_t first_run(CMultiTrackerCursor& cursor) {
  io::ctk::block_run_t run;
  cursor.GetNextChangedBlock(run);
  return {run.firstBlock, run.areaType, run.endBlock};
}

// Changed over sparse over unchanged; the merged run ends where the first member's run ends.
TEST(MultiTrackerCursor, MergesTheStrongestTypeUpToTheShortestEnd) {
  struct case_t {
    std::vector<runs_t> members;
    scripted_run_t merged;
  };
  const case_t cases[] = {
      {{{{0, 3, 10}}, {{0, 1, 1}, {1, 3, 10}}}, {0, 1, 1}},
      {{{{0, 2, 8}, {8, 3, 10}}, {{0, 3, 5}, {5, 2, 10}}}, {0, 2, 5}},
      {{{{0, 3, 4}, {4, 1, 5}}, {{0, 3, 6}, {6, 1, 7}}}, {0, 3, 4}},
      {{{{0, 1, 1}, {1, 3, 9}}, {{0, 2, 9}}}, {0, 1, 1}},
      {{{{0, 2, 9}}, {{0, 2, 3}, {3, 3, 9}}}, {0, 2, 3}},
      {{{{0, 3, 9}}, {{0, 2, 6}, {6, 3, 9}}, {{0, 3, 4}, {4, 1, 9}}}, {0, 2, 4}},
  };
  for (const case_t& c : cases) {
    members_t members;
    for (const runs_t& runs : c.members) members.push_back(member(runs));
    CMultiTrackerCursor cursor(members);
    EXPECT_EQ(first_run(cursor), c.merged) << "members: " << c.members.size();
  }
}

TEST(MultiTrackerCursor, WalksTwoMembersBlockRunByBlockRun) {
  CMultiTrackerCursor cursor(
      {member({{0, 3, 3}, {3, 1, 4}, {4, 3, 8}}, "a"), member({{0, 2, 2}, {2, 3, 6}, {6, 2, 8}}, "b")});
  EXPECT_EQ(cursor.GetName(), "Incremental multi-tracker { a , b }");
  EXPECT_EQ(test::walk_runs(cursor), (runs_t{{0, 2, 2}, {2, 3, 3}, {3, 1, 4}, {4, 3, 6}, {6, 2, 8}}));
  EXPECT_TRUE(cursor.IsEof());
}

TEST(MultiTrackerCursor, ASingleMemberPassesThrough) {
  const runs_t runs{{0, 1, 1}, {1, 2, 4}, {4, 3, 9}, {9, 1, 10}};
  auto only = member(runs, "ctp://disk.ctp", true);
  CMultiTrackerCursor cursor({only});
  EXPECT_EQ(cursor.GetName(), "Incremental multi-tracker { ctp://disk.ctp }");
  EXPECT_EQ(cursor.GetBlockSize(), kBlock);
  EXPECT_TRUE(cursor.IsAllocationMap());
  EXPECT_EQ(test::walk_runs(cursor), runs);
  EXPECT_EQ(only->seeks, (std::vector<std::uint64_t>{1, 4, 9, 10}));
}

TEST(MultiTrackerCursor, TheTrackerFlagHoldsOnlyWhenEveryMembersDoes) {
  EXPECT_TRUE(CMultiTrackerCursor({member({{0, 3, 4}}, "a", true), member({{0, 3, 4}}, "b", true)}).IsAllocationMap());
  EXPECT_FALSE(
      CMultiTrackerCursor({member({{0, 3, 4}}, "a", true), member({{0, 3, 4}}, "b", false)}).IsAllocationMap());
}

TEST(MultiTrackerCursor, RefusesWhatCannotBeMerged) {
  EXPECT_EQ(what_of([] { CMultiTrackerCursor cursor(members_t{}); }),
            "No tracker cursors were provided for multi-tracker cursor.");
  EXPECT_EQ(what_of([] {
              CMultiTrackerCursor cursor({std::make_shared<scripted_cursor_t>(runs_t{{0, 3, 4}}, 4096),
                                          std::make_shared<scripted_cursor_t>(runs_t{{0, 3, 4}}, 65536)});
            }),
            "Tracker cursors provided for multi-tracker have different block granularity.");
  EXPECT_EQ(what_of([] { CMultiTrackerCursor cursor({member({{0, 3, 4}}), nullptr}); }),
            "Tracker cursor provided for multi-tracker is null.");

  CMultiTrackerCursor odd({member({{0, 3, 4}}), member({{0, 7, 4}})});
  EXPECT_EQ(what_of([&] { first_run(odd); }), "Unexpected area type: 7");

  // Members that were moved apart behind the cursor's back.
  auto a = member({{0, 3, 8}});
  auto b = member({{0, 3, 8}});
  io::ctk::seek_result_t ignored;
  b->SeekToBlock(2, ignored);
  CMultiTrackerCursor apart({a, b});
  EXPECT_EQ(what_of([&] { first_run(apart); }), "Tracker cursors positions are not synchronized.");
}

TEST(MultiTrackerCursor, SeeksToTheCurrentStartBackwardsAndForwards) {
  auto a = member({{0, 3, 6}, {6, 1, 7}, {7, 3, 10}});
  auto b = member({{0, 3, 4}, {4, 3, 10}});
  CMultiTrackerCursor cursor({a, b});
  io::ctk::seek_result_t result;
  result.words[0] = 99;
  cursor.SeekToBlock(0, result);
  EXPECT_EQ(result.words[0], 99u) << "a seek to the current start leaves the result as it was";
  EXPECT_TRUE(a->seeks.empty());
  EXPECT_TRUE(b->seeks.empty());

  // Members that count the blocks they skip over an unchanged run.
  for (const auto& m : {a, b}) {
    m->seekAnswer = [](std::uint64_t from, std::uint64_t to, io::ctk::seek_result_t& r) { r.words[0] = to - from; };
  }
  cursor.SeekToBlock(4, result);
  EXPECT_EQ(result.words[0], 4u);
  EXPECT_EQ(a->seeks, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(b->seeks, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(first_run(cursor), (scripted_run_t{4, 3, 6}));
  EXPECT_FALSE(cursor.IsEof());

  EXPECT_EQ(what_of([&] { cursor.SeekToBlock(2, result); }),
            "Invalid move position. Current position: block 4, EOF 6, area type 3; requested block: 2");
  EXPECT_EQ(a->seeks.size(), 1u) << "a refused seek moves nobody";

  b->seekAnswer = [](std::uint64_t, std::uint64_t, io::ctk::seek_result_t& r) { r.words[0] = 1; };
  EXPECT_EQ(what_of([&] { cursor.SeekToBlock(6, result); }), "Invalid skip blocks count.");

  auto c = member({{0, 3, 4}, {4, 1, 5}});
  auto d = member({{0, 3, 5}});
  d->seekAnswer = [](std::uint64_t, std::uint64_t, io::ctk::seek_result_t& r) { r.words[1] = 1; };
  CMultiTrackerCursor swapping({c, d});
  EXPECT_EQ(what_of([&] { swapping.SeekToBlock(4, result); }),
            "Swap filter cannot be positioned under multi-tracker cursor.");
}

// Members of one disk all end together; until the last one does, the cursor is not at its end.
TEST(MultiTrackerCursor, IsAtItsEndOnlyWhenEveryMemberIs) {
  auto shorter = member({{0, 3, 4}});
  auto longer = member({{0, 3, 6}});
  CMultiTrackerCursor cursor({shorter, longer});
  io::ctk::seek_result_t result;
  cursor.SeekToBlock(4, result);
  EXPECT_TRUE(shorter->IsEof());
  EXPECT_FALSE(cursor.IsEof());
  io::ctk::seek_result_t ignored;
  longer->SeekToBlock(6, ignored);
  EXPECT_TRUE(cursor.IsEof());
}

}  // namespace
