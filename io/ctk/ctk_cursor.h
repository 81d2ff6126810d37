// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "io/block/block_identity.h"

namespace cnt {
class CBlocksBitMask;
}

namespace io::ctk {

// Reports the numbers of the blocks it marks, ascending, one at a time.
class ctk_tracker_t {
 public:
  virtual ~ctk_tracker_t() = default;
  virtual std::string GetName() = 0;
  // True when unmarked blocks hold zeros; false when they are merely unchanged.
  virtual bool IsAllocationMap() = 0;
  // False when nothing is left; otherwise the next marked block.
  virtual bool NextChangedBlock(std::uint64_t& block) = 0;
  void ReportRun(std::uint64_t& outValue, std::uint8_t& outFlag, std::uint64_t /*unused*/, std::uint64_t value) {
    outFlag = IsAllocationMap() ? 1 : 0;
    outValue = value;
  }
};

// Index of the first set bit at or after `start`, or false at the end.
template <class Mask>
bool find_next_set(const Mask& mask, std::uint64_t start, std::uint64_t& found) {
  const std::uint64_t count = mask.GetBitsCount();
  if constexpr (requires { mask.FindFirst(start, true); }) {
    // Masks that can search skip whole bytes of clear bits at once.
    if (start >= count) return false;
    found = mask.FindFirst(start, true);
    return found < count;
  }
  for (std::uint64_t i = start; i < count; ++i) {
    if (mask.GetBit(i)) {
      found = i;
      return true;
    }
  }
  return false;
}

// Reports the set bits of a block bit mask (bit i is block i). Moves forward
// only. Mask is any type with GetBitsCount() and GetBit(index); one that also
// has FindFirst(start, value) is searched with it.
template <class Mask>
class basic_bitmap_tracker_t : public ctk_tracker_t {
 public:
  basic_bitmap_tracker_t(bool allocationMap, std::shared_ptr<Mask> mask)
      : m_allocationMap(allocationMap), m_mask(std::move(mask)) {
    if (!m_mask) throw exc::runtime_exc_t("nullptr");
    m_exhausted = !find_next_set(*m_mask, 0, m_current);
  }

  std::string GetName() override { return "bitmap_tracker://"; }
  bool IsAllocationMap() override { return m_allocationMap; }

  bool NextChangedBlock(std::uint64_t& block) override {
    if (m_exhausted) return false;
    block = m_current;
    if (!find_next_set(*m_mask, m_current + 1, m_current)) m_exhausted = true;
    return true;
  }

 private:
  bool m_allocationMap;
  std::shared_ptr<Mask> m_mask;
  std::uint64_t m_current = 0;
  bool m_exhausted = false;
};

// The tracker over the blocks bit mask of the I/O layer.
using bitmap_tracker_t = basic_bitmap_tracker_t<cnt::CBlocksBitMask>;

// A run of blocks from the cursor's position: one marked block (area type
// 1, a data area) or the unmarked blocks up to the next mark (2 when the
// tracker is an allocation map, else 3: the filler area types).
struct block_run_t {
  std::uint64_t firstBlock = 0;
  std::int32_t areaType = 0;
  std::uint64_t endBlock = 0;
};

// Filled by SeekToBlock; the default cursor clears it.
struct seek_result_t {
  std::uint64_t words[4] = {0, 0, 0, 0};
};

// Walks a disk of known size from block 0 to its end in runs.
class ctk_tracker_cursor_t {
 public:
  virtual ~ctk_tracker_cursor_t() = default;
  virtual std::string GetName() = 0;
  virtual bool IsEof() = 0;
  // The run that starts at the position; the position does not move.
  virtual void GetNextChangedBlock(block_run_t& run) = 0;
  virtual void SeekToBlock(std::uint64_t block, seek_result_t& result) = 0;
  virtual std::uint64_t GetBlockSize() = 0;
  virtual bool IsAllocationMap() = 0;
};

// The cursor over one tracker. A seek may never jump over a marked block.
class default_ctk_tracker_cursor_t : public ctk_tracker_cursor_t {
 public:
  // A block size of 0 is refused.
  default_ctk_tracker_cursor_t(std::shared_ptr<ctk_tracker_t> tracker, std::uint64_t blockSize, std::uint64_t diskSize);

  std::string GetName() override { return m_tracker->GetName(); }
  bool IsEof() override { return m_position == m_blocksCount; }
  void GetNextChangedBlock(block_run_t& run) override;
  void SeekToBlock(std::uint64_t block, seek_result_t& result) override;
  std::uint64_t GetBlockSize() override { return m_blockSize; }
  bool IsAllocationMap() override { return m_tracker->IsAllocationMap(); }

  std::uint64_t GetPosition() const { return m_position; }
  std::uint64_t GetBlocksCount() const { return m_blocksCount; }

 protected:
  // The next marked block at or after the position; the blocks count when none is left.
  std::uint64_t GetNextChanged() const { return m_nextChanged; }

 private:
  void FetchNextChanged();

  std::shared_ptr<ctk_tracker_t> m_tracker;
  std::uint64_t m_blockSize;
  std::uint64_t m_position = 0;
  std::uint64_t m_nextChanged = 0;
  std::uint64_t m_blocksCount = 0;
};

}  // namespace io::ctk
