// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ctk/ctk_cursor.h"

#include <algorithm>

namespace io::ctk {

namespace {

// Walks a disk as runs of marked and unmarked blocks, keeping one mark fetched ahead from the
// tracker. The caller reads the run at the position, then seeks to its end; the seek fetches the
// following mark once the current one is left behind. With 10 blocks and marks at 3 and 7, the
// runs are 0-3, 3-4, 4-7, 7-8 and 8-10, ends exclusive.
std::shared_ptr<ctk_tracker_t> checked_tracker(std::shared_ptr<ctk_tracker_t> tracker) {
  if (!tracker) throw exc::runtime_exc_t("CTK tracker is null.");
  return tracker;
}

}  // namespace

default_ctk_tracker_cursor_t::default_ctk_tracker_cursor_t(std::shared_ptr<ctk_tracker_t> tracker,
                                                           std::uint64_t blockSize, std::uint64_t diskSize)
    : m_tracker(checked_tracker(std::move(tracker))), m_blockSize(blockSize) {
  m_blocksCount = block::block_geometry_t(blockSize).GetBlocksCount(diskSize);
  FetchNextChanged();
}

void default_ctk_tracker_cursor_t::FetchNextChanged() {
  std::uint64_t next = 0;
  // A tracker that reports past the end of the disk is held to the end.
  m_nextChanged = m_tracker->NextChangedBlock(next) ? std::min(next, m_blocksCount) : m_blocksCount;
}

void default_ctk_tracker_cursor_t::GetNextChangedBlock(block_run_t& run) {
  if (m_position == m_blocksCount) throw exc::runtime_exc_t("Disk EOF was reached.");
  run.firstBlock = m_position;
  if (m_position == m_nextChanged) {
    run.areaType = 1;
    run.endBlock = m_position + 1;
  } else {
    run.areaType = m_tracker->IsAllocationMap() ? 2 : 3;
    run.endBlock = m_nextChanged;
  }
}

void default_ctk_tracker_cursor_t::SeekToBlock(std::uint64_t block, seek_result_t& result) {
  if (block > m_blocksCount) throw exc::runtime_exc_t("Current position exceeds disk EOF.");
  // The mark at the position is used up by this seek, so the next one must be fetched before the
  // check below; otherwise moving from marked block 3 to 4 would be refused as a jump over 3.
  if (m_position == m_nextChanged && m_position != m_blocksCount) FetchNextChanged();
  if (block > m_nextChanged)
    throw exc::runtime_exc_t(
        "Incorrect tracker position: some data blocks are missed. Requested position: [%1]. Next changed block: [%2].",
        block, m_nextChanged);
  result = seek_result_t();
  m_position = block;
}

}  // namespace io::ctk
