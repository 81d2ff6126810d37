// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ctk/multi_tracker_cursor.h"

#include <algorithm>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace io::ctk {

namespace {

// Seek-result words the members fill.
constexpr int kSkippedBlocksWord = 0;
constexpr int kSwapFilterWord = 1;

// Ranks run opposite to the type numbers, so that the merge can keep the larger one. A type
// outside 1 to 3 throws rather than lose silently to another member's.
int priority(std::int32_t areaType) {
  switch (areaType) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 0;
    default:
      throw exc::runtime_exc_t("Unexpected area type: %1", util::to_str(areaType));
  }
}

}  // namespace

CMultiTrackerCursor::CMultiTrackerCursor(std::vector<std::shared_ptr<ctk_tracker_cursor_t>> members)
    : m_members(std::move(members)) {
  if (m_members.empty()) throw exc::runtime_exc_t("No tracker cursors were provided for multi-tracker cursor.");
  // The null check covers the whole list before the code below calls into a member.
  for (const auto& member : m_members) {
    if (!member) throw exc::runtime_exc_t("Tracker cursor provided for multi-tracker is null.");
  }
  m_blockSize = m_members.front()->GetBlockSize();
  for (const auto& member : m_members) {
    if (member->GetBlockSize() != m_blockSize)
      throw exc::runtime_exc_t("Tracker cursors provided for multi-tracker have different block granularity.");
  }
  for (const auto& member : m_members) {
    // One member whose gaps are merely unchanged is enough: merged gaps can then no longer be
    // taken as zeros.
    if (!member->IsAllocationMap()) {
      m_allocationMap = false;
      break;
    }
  }
}

std::string CMultiTrackerCursor::GetName() {
  std::string name = "Incremental multi-tracker { ";
  for (std::size_t i = 0; i < m_members.size(); ++i) {
    if (i != 0) name += " , ";
    name += m_members[i]->GetName();
  }
  return name + " }";
}

bool CMultiTrackerCursor::IsEof() {
  return std::all_of(m_members.begin(), m_members.end(), [](const auto& member) { return member->IsEof(); });
}

void CMultiTrackerCursor::GetNextChangedBlock(block_run_t& run) {
  block_run_t merged;
  m_members.front()->GetNextChangedBlock(merged);
  // The cached run starts out at the largest 64-bit block number, so the first call, at block 0,
  // misses it and merges.
  if (merged.firstBlock == m_cachedRun.firstBlock) {
    run = m_cachedRun;
    return;
  }
  for (std::size_t i = 1; i < m_members.size(); ++i) {
    block_run_t other{0, 3, 0};
    m_members[i]->GetNextChangedBlock(other);
    if (other.firstBlock != merged.firstBlock)
      throw exc::runtime_exc_t("Tracker cursors positions are not synchronized.");
    // Past the shortest run some member may say something else, so the merge stops there: 0-8 of
    // type 3 and 0-5 of type 2 give 0-5 of type 2.
    merged.endBlock = std::min(merged.endBlock, other.endBlock);
    if (priority(other.areaType) > priority(merged.areaType)) merged.areaType = other.areaType;
  }
  m_cachedRun = merged;
  run = merged;
}

void CMultiTrackerCursor::SeekToBlock(std::uint64_t block, seek_result_t& result) {
  block_run_t current;
  // Taken before any member moves, because the skipped count is checked below against the old
  // position and its area type.
  GetNextChangedBlock(current);
  if (block < current.firstBlock) {
    throw exc::runtime_exc_t(
        "Invalid move position. Current position: block %1, EOF %2, area type %3; requested block: %4",
        util::to_str(current.firstBlock), util::to_str(current.endBlock), util::to_str(current.areaType),
        util::to_str(block));
  }
  if (block == current.firstBlock) return;
  for (const auto& member : m_members) {
    // A fresh result for each member keeps one member's words from being read as another's.
    seek_result_t own;
    member->SeekToBlock(block, own);
    if (own.words[kSwapFilterWord] != 0)
      throw exc::runtime_exc_t("Swap filter cannot be positioned under multi-tracker cursor.");
    // A member may leave the count at 0. One that fills it must match the distance, so a seek from
    // block 10 to 16 accepts only 6.
    if (current.areaType == 3 && own.words[kSkippedBlocksWord] != 0) {
      if (own.words[kSkippedBlocksWord] != block - current.firstBlock)
        throw exc::runtime_exc_t("Invalid skip blocks count.");
      result.words[kSkippedBlocksWord] = own.words[kSkippedBlocksWord];
    }
  }
}

}  // namespace io::ctk
