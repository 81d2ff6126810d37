// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "io/block/fib_block.h"

namespace stglib::tstg {
class IFib;
}

namespace backup {

// One elementary change of a FIB; the values are those the executors switch on.
enum class EFibUpdateOpKind : std::uint32_t {
  // Consecutive deletions run together as one tail deletion.
  DeleteTailBlock = 1,
  // By the plan's provided block of the same id.
  ReplaceBlock = 2,
  // The stored block is cut or zero-padded to the operation's length and written back.
  ResizeStoredBlock = 3,
  // The plan's provided block of that id goes after the last one.
  AppendBlock = 5,
};

struct SFibUpdateOp {
  EFibUpdateOpKind kind = EFibUpdateOpKind::ReplaceBlock;
  std::uint64_t blockId = 0;
  // The target length of a resize; B for an inner replacement, 0 for a deletion; unread otherwise.
  std::uint64_t length = 0;

  bool operator==(const SFibUpdateOp&) const = default;
};

// The changes that one block write or one resize makes to a FIB, with the size the FIB has once
// they are done and the blocks they put in. Lives for one write; nothing reaches the FIB until an
// executor runs it.
class CFibUpdatePlan {
 public:
  explicit CFibUpdatePlan(std::uint64_t fibSize) : m_plannedSize(fibSize) {}

  std::uint64_t GetPlannedSize() const { return m_plannedSize; }
  void SetPlannedSize(std::uint64_t size) { m_plannedSize = size; }
  const std::vector<SFibUpdateOp>& GetOps() const { return m_ops; }
  void AddOp(EFibUpdateOpKind kind, std::uint64_t blockId, std::uint64_t length = 0);
  // A later block for the same id replaces the earlier one; an empty reference is not entered.
  void SetBlock(std::uint64_t blockId, const io::block::fib_block_ref_t& block);
  // "No block was provided for FIB update." for an id without a block.
  io::block::fib_block_ref_t GetBlock(std::uint64_t blockId) const;
  bool HasBlock(std::uint64_t blockId) const { return m_blocks.count(blockId) != 0; }
  // The last operation names a lower block than the first; only for a plan with operations.
  bool IsDescending() const;
  // For a deletion at the index: the number of deletions from there on and the id of the last of
  // them (the lowest block of a run planned top down); (0, 0) for any other operation.
  std::pair<std::uint64_t, std::uint64_t> GetDeleteRun(std::size_t index) const;

 private:
  std::uint64_t m_plannedSize;
  std::vector<SFibUpdateOp> m_ops;
  std::map<std::uint64_t, io::block::fib_block_ref_t> m_blocks;
};

// Turns block writes and resizes of a FIB into plans. Blocks are of the FIB's standard block size
// B, asked anew at every use; block b covers [b·B, (b+1)·B) and only the last may be shorter.
class CFibUpdatePlanner {
 public:
  explicit CFibUpdatePlanner(std::shared_ptr<stglib::tstg::IFib> fib);
  // Plans with a fixed block size, for callers that have no FIB at hand.
  explicit CFibUpdatePlanner(std::uint64_t stdBlockSize);

  void PlanResize(CFibUpdatePlan& plan, std::uint64_t newSize) const;
  // A block longer than B is refused before anything is planned: the FIB could not take it, and
  // operations planned ahead of it (deletions, a resize) would already have changed the FIB.
  void PlanBlockWrite(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                      const io::block::fib_block_ref_t& block) const;

  void PlanFibGrow(CFibUpdatePlan& plan, std::uint64_t oldSize, std::uint64_t newSize) const;
  void PlanFibReduction(CFibUpdatePlan& plan, std::uint64_t oldSize, std::uint64_t newSize) const;
  void PlanAppendBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                       const io::block::fib_block_ref_t& block) const;
  void PlanReplaceTailBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                            const io::block::fib_block_ref_t& block) const;
  void PlanReplaceInnerBlock(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                             const io::block::fib_block_ref_t& block) const;
  void PlanReduceAndBlockAppend(CFibUpdatePlan& plan, std::uint64_t blockId, std::uint64_t blockLength,
                                const io::block::fib_block_ref_t& block) const;

 private:
  std::uint64_t BlockSize() const;

  std::shared_ptr<stglib::tstg::IFib> m_fib;
  std::uint64_t m_fixedBlockSize = 0;
};

}  // namespace backup
