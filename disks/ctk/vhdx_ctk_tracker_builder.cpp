// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/vhdx_ctk_tracker_builder.h"

#include <vector>

#include "core/exc/exceptions.h"
#include "io/cnt/blocks_bit_mask.h"

namespace disklib::vhdx::utils {

// Builds cursors over the changed blocks of a disk and, unless the result is sparse, over its
// unmapped ones. Unmapped areas go into two masks, one for blocks unmapped whole and one for
// blocks unmapped in part. CVhdxUnmappedCtkTracker walks the first as runs, while the second goes
// through a plain bitmap tracker. The cursors share the builder's masks and the run tracker caches
// positions from its mask, so marking must be finished before CreateCursor.
CVhdxUnmappedCtkTracker::CVhdxUnmappedCtkTracker(std::shared_ptr<cnt::CBlocksBitMask> mask) : m_mask(std::move(mask)) {
  if (!m_mask) throw exc::runtime_exc_t("CVhdxUnmappedCtkTracker: Incorrect parameter <mask: {null}>");
  m_nextSet = m_mask->FindFirst(0, true);
  m_nextClear = m_mask->FindFirst(0, false);
}

bool CVhdxUnmappedCtkTracker::IsEof() { return m_position >= m_mask->GetBitsCount(); }

std::uint64_t CVhdxUnmappedCtkTracker::GetBlockSize() { return m_mask->GetBlockSize(); }

// Does not advance: a second call gives the same run until SeekToBlock moves on, normally to
// endBlock. For bits 0,0,1,1,0 the runs are type 3 up to block 2, type 2 up to 4, then type 3.
void CVhdxUnmappedCtkTracker::GetNextChangedBlock(io::ctk::block_run_t& run) {
  if (IsEof()) throw exc::runtime_exc_t("Disk EOF was reached.");
  run.firstBlock = m_position;
  if (m_mask->GetBit(m_position)) {
    run.areaType = 2;
    run.endBlock = m_nextClear;
  } else {
    run.areaType = 3;
    run.endBlock = m_nextSet;
  }
}

// Seeking to the bit count itself is allowed and means EOF. A cached bound is searched again only
// once the position reaches it, which relies on seeks going forward.
void CVhdxUnmappedCtkTracker::SeekToBlock(std::uint64_t block, io::ctk::seek_result_t& result) {
  if (block > m_mask->GetBitsCount()) throw exc::runtime_exc_t("Current position exceeds disk EOF.");
  result = io::ctk::seek_result_t();
  m_position = block;
  if (block >= m_nextSet) m_nextSet = m_mask->FindFirst(block, true);
  if (block >= m_nextClear) m_nextClear = m_mask->FindFirst(block, false);
}

CVhdxUnmappedCtkTrackerBuilder::CVhdxUnmappedCtkTrackerBuilder(std::uint64_t diskSize, std::uint64_t blockSize)
    : m_unmappedMask(std::make_shared<cnt::CBlocksBitMask>(diskSize, blockSize, false)),
      m_partlyUnmappedMask(std::make_shared<cnt::CBlocksBitMask>(diskSize, blockSize, false)) {}

void CVhdxUnmappedCtkTrackerBuilder::MarkUnmapped(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = m_unmappedMask->GetDataSize();
  const std::uint64_t d = m_unmappedMask->GetBlockSize();
  if (offset >= size) return;
  const std::uint64_t end = length > size - offset ? size : offset + length;
  // Rounds inward, so only blocks covered in full count as unmapped: with d = 4096, offset 1000
  // and length 10000, block 1 is whole while 0 and 2 are partly unmapped.
  const std::uint64_t firstWhole = cnt::div_ceil(offset, d);
  const std::uint64_t lastWhole = end / d;
  // An area inside one block gives firstWhole above lastWhole, so the range must be tested before
  // it is set.
  if (firstWhole < lastWhole) m_unmappedMask->SetRange(firstWhole, lastWhole, true);
  if (offset % d != 0) m_partlyUnmappedMask->SetBit(offset / d, true);
  if (end % d != 0) m_partlyUnmappedMask->SetBit(end / d, true);
}

// Rounds outward, unlike MarkUnmapped: a block touched at all loses both marks. The later call
// wins where the two overlap, so the order of marking matters.
void CVhdxUnmappedCtkTrackerBuilder::MarkMapped(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = m_unmappedMask->GetDataSize();
  const std::uint64_t d = m_unmappedMask->GetBlockSize();
  if (offset >= size) return;
  const std::uint64_t end = length > size - offset ? size : offset + length;
  const std::uint64_t first = offset / d;
  const std::uint64_t last = cnt::div_ceil(end, d);
  if (first >= last) return;
  m_unmappedMask->SetRange(first, last, false);
  m_partlyUnmappedMask->SetRange(first, last, false);
}

std::shared_ptr<io::ctk::CMultiTrackerCursor> CVhdxUnmappedCtkTrackerBuilder::CreateCursor() {
  // A partly unmapped block may still hold mapped data, so it is reported as changed rather than
  // as unmapped.
  auto partly = std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::bitmap_tracker_t>(false, m_partlyUnmappedMask), m_partlyUnmappedMask->GetBlockSize(),
      m_partlyUnmappedMask->GetDataSize());
  auto whole = std::make_shared<CVhdxUnmappedCtkTracker>(m_unmappedMask);
  return std::make_shared<io::ctk::CMultiTrackerCursor>(
      std::vector<std::shared_ptr<io::ctk::ctk_tracker_cursor_t>>{partly, whole});
}

CVhdxCtkTrackerBuilder::CVhdxCtkTrackerBuilder(std::uint64_t diskSize, std::uint64_t blockSize, bool sparse)
    : m_diskSize(diskSize),
      m_blockSize(blockSize),
      m_trackerBuilder(std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(sparse, diskSize, blockSize)) {
  // Without this builder MarkUnmapped and MarkMapped do nothing, and CreateCursor returns the
  // change cursor alone.
  if (!sparse) m_unmappedBuilder = std::make_shared<CVhdxUnmappedCtkTrackerBuilder>(diskSize, blockSize);
}

void CVhdxCtkTrackerBuilder::MarkUnmapped(std::uint64_t offset, std::uint64_t length) {
  if (m_unmappedBuilder) m_unmappedBuilder->MarkUnmapped(offset, length);
}

void CVhdxCtkTrackerBuilder::MarkMapped(std::uint64_t offset, std::uint64_t length) {
  if (m_unmappedBuilder) m_unmappedBuilder->MarkMapped(offset, length);
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CVhdxCtkTrackerBuilder::CreateCursor() {
  auto cursor =
      std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(m_trackerBuilder->CreateTracker(), m_blockSize, m_diskSize);
  if (!m_unmappedBuilder) return cursor;
  return std::make_shared<io::ctk::CMultiTrackerCursor>(
      std::vector<std::shared_ptr<io::ctk::ctk_tracker_cursor_t>>{cursor, m_unmappedBuilder->CreateCursor()});
}

}  // namespace disklib::vhdx::utils
