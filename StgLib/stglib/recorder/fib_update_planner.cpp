// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/recorder/fib_update_planner.h"

#include "StgLib/stglib/tstg/fib.h"
#include "core/exc/exceptions.h"

namespace backup {

// Turns a block write or a resize into an ordered list of elementary operations on a FIB, without
// touching the FIB itself. PlanBlockWrite picks one of four cases from the block's position
// relative to the planned size, and PlanResize picks growth or reduction. Each case adds
// operations to the plan, enters the blocks they need and, where the size changes, keeps the
// planned size in step, so that a later step starts from the result of the earlier one. The
// executor must run the operations in list order.
void CFibUpdatePlan::AddOp(EFibUpdateOpKind kind, std::uint64_t blockId, std::uint64_t length) {
  m_ops.push_back({kind, blockId, length});
}

void CFibUpdatePlan::SetBlock(std::uint64_t blockId, const io::block::fib_block_ref_t& block) {
  // A replacement or append planned with an empty reference therefore fails only when GetBlock is
  // asked for the block.
  if (block.IsEmpty()) return;
  m_blocks[blockId] = block;
}

io::block::fib_block_ref_t CFibUpdatePlan::GetBlock(std::uint64_t blockId) const {
  const auto it = m_blocks.find(blockId);
  if (it == m_blocks.end()) throw exc::runtime_exc_t("No block was provided for FIB update.");
  return it->second;
}

bool CFibUpdatePlan::IsDescending() const {
  if (m_ops.empty()) throw exc::runtime_exc_t("An empty FIB update plan has no direction.");
  // A plan with a single operation counts as ascending.
  return m_ops.back().blockId < m_ops.front().blockId;
}

// For the operations delete 4, delete 3, resize 2, index 0 gives (2, 3) and index 2 gives (0, 0).
std::pair<std::uint64_t, std::uint64_t> CFibUpdatePlan::GetDeleteRun(std::size_t index) const {
  std::uint64_t count = 0;
  std::uint64_t lastId = 0;
  for (std::size_t i = index; i < m_ops.size() && m_ops[i].kind == EFibUpdateOpKind::DeleteTailBlock; ++i) {
    ++count;
    lastId = m_ops[i].blockId;
  }
  return {count, lastId};
}

CFibUpdatePlanner::CFibUpdatePlanner(std::shared_ptr<stglib::tstg::IFib> fib) : m_fib(std::move(fib)) {
  if (!m_fib) throw exc::runtime_exc_t("The FIB update planner was given no FIB.");
}

CFibUpdatePlanner::CFibUpdatePlanner(std::uint64_t stdBlockSize) : m_fixedBlockSize(stdBlockSize) {
  if (stdBlockSize == 0) throw exc::runtime_exc_t("The FIB update planner was given a block size of 0.");
}

std::uint64_t CFibUpdatePlanner::BlockSize() const {
  const std::uint64_t size = m_fib ? m_fib->GetStdBlockSize() : m_fixedBlockSize;
  // The planning methods divide by this value or compare lengths with it, so 0 is refused here for
  // all of them.
  if (size == 0) throw exc::runtime_exc_t("The FIB's standard block size is 0.");
  return size;
}

void CFibUpdatePlanner::PlanResize(CFibUpdatePlan& plan, std::uint64_t newSize) const {
  const std::uint64_t size = plan.GetPlannedSize();
  if (size == newSize) return;
  if (size < newSize)
    PlanFibGrow(plan, size, newSize);
  else
    PlanFibReduction(plan, size, newSize);
  plan.SetPlannedSize(newSize);
}

// Leaves the planned size to the caller. With B = 100, growing 250 to 420 resizes block 2 to 100,
// then appends sparse blocks 3 (100 bytes) and 4 (20 bytes).
void CFibUpdatePlanner::PlanFibGrow(CFibUpdatePlan& plan, std::uint64_t oldSize, std::uint64_t newSize) const {
  if (newSize <= oldSize)
    throw exc::runtime_exc_t("Invalid PlanFibGrow() condition. OldSize(%1) >= NewSize(%2)", oldSize, newSize);
  const std::uint64_t b = BlockSize();
  std::uint64_t current = oldSize;
  // A short last block must be filled up first, because only the last block may be shorter than B.
  if (oldSize % b != 0) {
    const std::uint64_t tail = oldSize / b;
    const std::uint64_t start = tail * b;
    // The new end still lies in the same block: 250 to 280 only resizes block 2 to 80.
    if (newSize <= start + b) {
      plan.AddOp(EFibUpdateOpKind::ResizeStoredBlock, tail, newSize - start);
      return;
    }
    plan.AddOp(EFibUpdateOpKind::ResizeStoredBlock, tail, b);
    current = start + b;
  }
  while (current < newSize) {
    const std::uint64_t id = current / b;
    // Comparing the remaining distance, rather than current + b, avoids overflow near the largest
    // size.
    const std::uint64_t length = newSize - current >= b ? b : newSize - current;
    plan.SetBlock(id, io::block::CreateSparseFibBlock(current, id, length));
    plan.AddOp(EFibUpdateOpKind::AppendBlock, id);
    current += length;
  }
}

// Leaves the planned size to the caller. With B = 100, reducing 450 to 230 plans delete 4, delete
// 3, then resize block 2 to 30.
void CFibUpdatePlanner::PlanFibReduction(CFibUpdatePlan& plan, std::uint64_t oldSize, std::uint64_t newSize) const {
  if (newSize >= oldSize)
    throw exc::runtime_exc_t("Invalid PlanFibReduction() condition. OldSize(%1) <= NewSize(%2)", oldSize, newSize);
  const std::uint64_t b = BlockSize();
  std::vector<SFibUpdateOp> ops;
  std::uint64_t current = newSize;
  bool complete = false;
  if (newSize % b != 0) {
    const std::uint64_t tail = newSize / b;
    const std::uint64_t start = tail * b;
    ops.push_back({EFibUpdateOpKind::ResizeStoredBlock, tail, newSize - start});
    current = start + b;
    // When the old end lies in the block being cut, as in 280 to 230, there is nothing behind it
    // to delete.
    complete = oldSize <= current;
  }
  if (!complete) {
    do {
      ops.push_back({EFibUpdateOpKind::DeleteTailBlock, current / b, 0});
      current += b;
    } while (current < oldSize);
  }
  // The list was built bottom up and is entered in reverse, so that deletions start at the tail,
  // GetDeleteRun ends on the lowest id, and the cut block is already the last one when it is
  // resized.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) plan.AddOp(it->kind, it->blockId, it->length);
}

void CFibUpdatePlanner::PlanBlockWrite(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                       const io::block::fib_block_ref_t& block) const {
  const std::uint64_t b = BlockSize();
  if (blockLength > b)
    throw exc::runtime_exc_t("Block [%1] is [%2] bytes long, longer than the standard block size [%3].", blockId,
                             blockLength, b);
  const std::uint64_t size = plan.GetPlannedSize();
  const std::uint64_t start = blockId * b;
  // Dividing back detects a wrapped product: with B = 4096, block 2^52 would start at 2^64, which
  // wraps to 0.
  if (start / b != blockId)
    throw exc::runtime_exc_t("Block [%1] lies beyond the largest FIB size. Standard block size: [%2].", blockId, b);
  // With B = 100 and a size of 450, block 5 is appended, block 4 replaces the tail, a full block 2
  // is replaced in place, and a 60-byte block 2 cuts off everything behind it, leaving a size of
  // 260.
  if (size <= start) {
    PlanAppendBlock(plan, blockId, blockLength, block);
  } else if (size - start <= b) {
    PlanReplaceTailBlock(plan, blockId, blockLength, block);
  } else if (blockLength == b) {
    PlanReplaceInnerBlock(plan, blockId, blockLength, block);
  } else {
    PlanReduceAndBlockAppend(plan, blockId, blockLength, block);
  }
}

void CFibUpdatePlanner::PlanAppendBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                        const io::block::fib_block_ref_t& block) const {
  const std::uint64_t start = blockId * BlockSize();
  const std::uint64_t size = plan.GetPlannedSize();
  // An append must start exactly at the end. With B = 100 and a size of 150, writing block 3 first
  // fills block 1 and appends a sparse block 2.
  if (start != size) {
    if (start < size)
      PlanFibReduction(plan, size, start);
    else
      PlanFibGrow(plan, size, start);
    plan.SetPlannedSize(start);
  }
  plan.SetBlock(blockId, block);
  plan.SetPlannedSize(start + blockLength);
  plan.AddOp(EFibUpdateOpKind::AppendBlock, blockId);
}

void CFibUpdatePlanner::PlanReplaceTailBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                             const io::block::fib_block_ref_t& block) const {
  plan.SetBlock(blockId, block);
  // The new tail may be longer or shorter than the old one, so the size follows its length in
  // either direction.
  plan.SetPlannedSize(blockId * BlockSize() + blockLength);
  plan.AddOp(EFibUpdateOpKind::ReplaceBlock, blockId);
}

void CFibUpdatePlanner::PlanReplaceInnerBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                              const io::block::fib_block_ref_t& block) const {
  const std::uint64_t b = BlockSize();
  if (blockLength != b)
    throw exc::runtime_exc_t("Cannot replace inner block: invalid block size %1 (expected %2)", blockLength, b);
  plan.SetBlock(blockId, block);
  // An inner block keeps its full length, so the planned size stays as it is.
  plan.AddOp(EFibUpdateOpKind::ReplaceBlock, blockId, b);
}

void CFibUpdatePlanner::PlanReduceAndBlockAppend(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                                 const io::block::fib_block_ref_t& block) const {
  const std::uint64_t b = BlockSize();
  if (blockLength > b)
    throw exc::runtime_exc_t(
        "Invalid PlanReduceAndBlockAppend() condition: block size %1 is greater than std block size %2", blockLength,
        b);
  const std::uint64_t end = (blockId + 1) * b;
  const std::uint64_t size = plan.GetPlannedSize();
  if (end > size)
    throw exc::runtime_exc_t(
        "Invalid PlanReduceAndBlockAppend() condition: new fib size %1 is not less than previous (%2)", end, size);
  // Once the blocks behind it are gone, the target is the last block, so it is replaced as a tail
  // rather than appended.
  if (end < size) {
    PlanFibReduction(plan, size, end);
    plan.SetPlannedSize(end);
  }
  PlanReplaceTailBlock(plan, blockId, blockLength, block);
}

}  // namespace backup
