// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/recorder/fib_update_planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/exception_text.h"

namespace backup::planner_test {
namespace {

using K = EFibUpdateOpKind;
using ops_t = std::vector<SFibUpdateOp>;
using testsupport::first_msg_of;

// With blocks of 100 bytes, block id covers the bytes from id * 100 on, so 250 bytes are two full
// blocks and block 2 with 50. The expected operations and sizes below are worked out for this
// value and change with it.
constexpr std::uint64_t kB = 100;

SFibUpdateOp del(std::uint64_t id) { return {K::DeleteTailBlock, id, 0}; }
// The length stays 0 when the replaced block becomes the last one. A full inner block is expected
// with its length, as in rep(1, 100).
SFibUpdateOp rep(std::uint64_t id, std::uint64_t length = 0) { return {K::ReplaceBlock, id, length}; }
SFibUpdateOp cut(std::uint64_t id, std::uint64_t length) { return {K::ResizeStoredBlock, id, length}; }
SFibUpdateOp app(std::uint64_t id) { return {K::AppendBlock, id, 0}; }

// Both lists are compared as strings, so a failed check prints the whole plan. An empty list gives
// an empty string, which is what a case without operations expects.
std::string text(const ops_t& ops) {
  std::string s;
  for (const auto& op : ops)
    s += "{" + std::to_string(static_cast<unsigned>(op.kind)) + "," + std::to_string(op.blockId) + "," +
         std::to_string(op.length) + "}";
  return s;
}

// A block of the given length, as the recorder hands them in.
io::block::fib_block_ref_t data_block(std::uint64_t id, std::uint64_t length) {
  // The offset is derived from the id, so the two cannot disagree. A block without content is
  // enough here, since the tests look at ids, lengths and object identity.
  return io::block::CreateSparseFibBlock(id * kB, id, length);
}

TEST(FibUpdatePlannerTest, TheFourWorkedExamples) {
  const CFibUpdatePlanner planner(kB);
  {
    SCOPED_TRACE("grow 250 -> 520");
    CFibUpdatePlan plan(250);
    planner.PlanResize(plan, 520);
    // Block 2 holds 50 of its 100 bytes and must be filled up first, because only the last block
    // of a FIB may be short. Blocks 3 and 4 follow in full, and block 5 takes 520 - 500 = 20
    // bytes.
    EXPECT_EQ(text(plan.GetOps()), text({cut(2, 100), app(3), app(4), app(5)}));
    EXPECT_EQ(plan.GetPlannedSize(), 520u);
    // The appended blocks are sparse, full but for the last.
    const std::uint64_t lengths[] = {100, 100, 20};
    for (std::uint64_t id = 3; id <= 5; ++id) {
      const auto block = plan.GetBlock(id);
      EXPECT_TRUE(block->IsSparse());
      EXPECT_EQ(block->GetIdentity(), io::block::block_identity_t(id, id * kB, lengths[id - 3]));
    }
    // Resizing a stored block needs just its new length, so the plan carries no block for id 2.
    EXPECT_FALSE(plan.HasBlock(2));
  }
  {
    SCOPED_TRACE("reduce 520 -> 250");
    CFibUpdatePlan plan(520);
    planner.PlanResize(plan, 250);
    // Deletion runs from the end downwards, then block 2 is cut to 250 - 200 = 50 bytes.
    EXPECT_EQ(text(plan.GetOps()), text({del(5), del(4), del(3), cut(2, 50)}));
    EXPECT_EQ(plan.GetPlannedSize(), 250u);
    EXPECT_TRUE(plan.IsDescending());
    // The pair is the number of deletions in the run and the lowest id deleted; here both are 3.
    // Index 3 is the resize, so a run asked for there is empty.
    EXPECT_EQ(plan.GetDeleteRun(0), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
    EXPECT_EQ(plan.GetDeleteRun(3), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  }
  {
    SCOPED_TRACE("full inner block into 520");
    CFibUpdatePlan plan(520);
    planner.PlanBlockWrite(plan, 1, 100, data_block(1, 100));
    EXPECT_EQ(text(plan.GetOps()), text({rep(1, 100)}));
    EXPECT_EQ(plan.GetPlannedSize(), 520u);
  }
  {
    SCOPED_TRACE("short inner block into 520");
    CFibUpdatePlan plan(520);
    const auto block = data_block(1, 40);
    planner.PlanBlockWrite(plan, 1, 40, block);
    // A short block can only stand at the end, so the blocks after it go first and the new size is
    // 1 * 100 + 40 = 140.
    EXPECT_EQ(text(plan.GetOps()), text({del(5), del(4), del(3), del(2), rep(1)}));
    EXPECT_EQ(plan.GetPlannedSize(), 140u);
    // The pointers are compared to show that the plan holds the very block handed in, not an equal
    // one.
    EXPECT_EQ(plan.GetBlock(1).get(), block.get());
  }
}

TEST(FibUpdatePlannerTest, EdgeCases) {
  struct Case {
    const char* what;
    std::uint64_t size;
    // A resize when length is 0, else a block write of block `id`.
    std::uint64_t target;
    std::uint64_t id;
    // Doubles as the switch between the two planner calls, so a block write of length 0 cannot be
    // expressed in this table.
    std::uint64_t length;
    ops_t ops;
    std::uint64_t planned;
  };
  // For block writes the planned size is id * 100 + length when the block ends the FIB. Block 5
  // with 70 bytes into 250 pads block 2 to 100, appends 3 and 4 as filling and ends at 570. A full
  // inner block leaves the size alone.
  const Case cases[] = {
      {"resize to the current size", 250, 250, 0, 0, {}, 250},
      {"grow from a multiple of B", 200, 450, 0, 0, {app(2), app(3), app(4)}, 450},
      {"grow within the last block", 250, 290, 0, 0, {cut(2, 90)}, 290},
      {"grow to the end of the last block", 250, 300, 0, 0, {cut(2, 100)}, 300},
      {"grow an empty FIB", 0, 30, 0, 0, {app(0)}, 30},
      {"reduce to a multiple of B", 450, 200, 0, 0, {del(4), del(3), del(2)}, 200},
      {"reduce within the last block", 290, 250, 0, 0, {cut(2, 50)}, 250},
      {"reduce to nothing", 250, 0, 0, 0, {del(2), del(1), del(0)}, 0},
      {"write at the planned end", 200, 0, 2, 100, {app(2)}, 300},
      {"short write at the planned end", 200, 0, 2, 10, {app(2)}, 210},
      {"write into the short last block", 250, 0, 2, 100, {rep(2)}, 300},
      {"shorter write into the last block", 250, 0, 2, 10, {rep(2)}, 210},
      {"write into the full last block", 300, 0, 2, 30, {rep(2)}, 230},
      {"write beyond the end pads the short last block", 250, 0, 5, 70, {cut(2, 100), app(3), app(4), app(5)}, 570},
      {"write beyond a multiple of B", 200, 0, 4, 100, {app(2), app(3), app(4)}, 500},
      {"full inner block", 500, 0, 2, 100, {rep(2, 100)}, 500},
      {"short inner block ends the FIB", 500, 0, 3, 1, {del(4), rep(3)}, 301},
      {"short block just before the short tail", 450, 0, 3, 60, {del(4), rep(3)}, 360},
  };
  const CFibUpdatePlanner planner(kB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own plan, since operations and planned size build up in it.
    CFibUpdatePlan plan(c.size);
    if (c.length == 0)
      planner.PlanResize(plan, c.target);
    else
      planner.PlanBlockWrite(plan, c.id, c.length, data_block(c.id, c.length));
    EXPECT_EQ(text(plan.GetOps()), text(c.ops));
    EXPECT_EQ(plan.GetPlannedSize(), c.planned);
    // Every append names a block the plan holds.
    for (const auto& op : plan.GetOps()) {
      // This covers the filling blocks the planner makes itself as well as the block passed in by
      // the caller.
      if (op.kind == K::AppendBlock) {
        EXPECT_TRUE(plan.HasBlock(op.blockId)) << op.blockId;
      }
    }
  }
}

TEST(FibUpdatePlannerTest, BlockLongerThanBIsRefusedBeforeAnythingIsPlanned) {
  const CFibUpdatePlanner planner(kB);
  const struct {
    const char* what;
    std::uint64_t size;
    std::uint64_t id;
  } positions[] = {{"inner", 500, 1}, {"tail", 250, 2}, {"at the end", 200, 2}, {"beyond the end", 250, 7}};
  for (const auto& p : positions) {
    SCOPED_TRACE(p.what);
    CFibUpdatePlan plan(p.size);
    // The length argument is 101 while the block has 100 bytes, so it is the argument that gets
    // refused. The four positions lead to different kinds of plan, and the check must come before
    // any of them adds an operation.
    EXPECT_EQ(first_msg_of([&] { planner.PlanBlockWrite(plan, p.id, 101, data_block(p.id, 100)); }),
              "Block [" + std::to_string(p.id) + "] is [101] bytes long, longer than the standard block size [100].");
    EXPECT_TRUE(plan.GetOps().empty());
    EXPECT_EQ(plan.GetPlannedSize(), p.size);
  }
}

TEST(FibUpdatePlannerTest, InternalStepsRefuseTheirWrongConditions) {
  const CFibUpdatePlanner planner(kB);
  // One plan serves all the calls, which works because a refused step leaves no operation behind;
  // the last check confirms it.
  CFibUpdatePlan plan(500);
  // Old and new size come in as arguments and need not match the plan's 500. Equal sizes are
  // refused too.
  EXPECT_EQ(first_msg_of([&] { planner.PlanFibGrow(plan, 300, 300); }),
            "Invalid PlanFibGrow() condition. OldSize(300) >= NewSize(300)");
  // The block reference is empty, yet the message is about the size, so the length is checked
  // first.
  EXPECT_EQ(first_msg_of([&] { planner.PlanReplaceInnerBlock(plan, 1, 40, {}); }),
            "Cannot replace inner block: invalid block size 40 (expected 100)");
  EXPECT_EQ(first_msg_of([&] { planner.PlanReduceAndBlockAppend(plan, 1, 101, {}); }),
            "Invalid PlanReduceAndBlockAppend() condition: block size 101 is greater than std block size 100");
  // The message counts block 5 as a whole block, (5 + 1) * 100 = 600, although the length given is
  // 40.
  EXPECT_EQ(first_msg_of([&] { planner.PlanReduceAndBlockAppend(plan, 5, 40, {}); }),
            "Invalid PlanReduceAndBlockAppend() condition: new fib size 600 is not less than previous (500)");
  const std::string reduction = first_msg_of([&] { planner.PlanFibReduction(plan, 300, 400); });
  EXPECT_NE(reduction.find("300"), std::string::npos) << reduction;
  EXPECT_NE(reduction.find("400"), std::string::npos) << reduction;
  EXPECT_TRUE(plan.GetOps().empty());
}

TEST(FibUpdatePlanTest, BlockMapKeepsTheLatestBlockAndNamesAMissingOne) {
  CFibUpdatePlan plan(0);
  const auto first = data_block(3, 10);
  const auto second = data_block(3, 20);
  plan.SetBlock(3, first);
  plan.SetBlock(3, second);
  // An empty reference is stored under id 4, and GetBlock reports it as a block that was not
  // provided.
  plan.SetBlock(4, {});
  EXPECT_EQ(plan.GetBlock(3).get(), second.get());
  EXPECT_EQ(first.UseCount(), 1) << "the replaced entry gave its reference back";
  EXPECT_EQ(first_msg_of([&] { plan.GetBlock(4); }), "No block was provided for FIB update.");
}

TEST(FibUpdatePlanTest, DeleteRunStopsAtTheFirstOtherOperation) {
  CFibUpdatePlan plan(0);
  // The ids fall from 9 to 2 across different kinds of operation, which is what IsDescending is
  // asked about at the end.
  plan.AddOp(K::ReplaceBlock, 9);
  plan.AddOp(K::DeleteTailBlock, 8);
  plan.AddOp(K::DeleteTailBlock, 7);
  plan.AddOp(K::ResizeStoredBlock, 6, 5);
  plan.AddOp(K::DeleteTailBlock, 2);
  EXPECT_EQ(plan.GetDeleteRun(0), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  // Starting at index 1 the run takes blocks 8 and 7 and stops at the resize: two deletions,
  // lowest id 7. The deletion of block 2 behind the resize forms a run of its own.
  EXPECT_EQ(plan.GetDeleteRun(1), std::make_pair(std::uint64_t{2}, std::uint64_t{7}));
  EXPECT_EQ(plan.GetDeleteRun(4), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  EXPECT_TRUE(plan.IsDescending());
}

}  // namespace
}  // namespace backup::planner_test
