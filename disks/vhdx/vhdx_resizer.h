// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_storage.h"

namespace disklib::vhdx::region {
class CVhdxRegion;
}

namespace disklib::vhdx::utils {

// Grows or shrinks the BAT of an open, writable image with its virtual
// size: whatever lies where the larger table must go (regions, payload and
// sector bitmap blocks) moves to new space first. The caller stores the new
// size in the metadata afterwards. No lock: the disk holds its own.
class CVhdxResizer {
 public:
  // What a resize changes of the table in memory.
  struct SBatState {
    std::uint64_t blocks = 0;
    std::uint64_t chunks = 0;
    std::uint64_t regionSize = 0;
  };

  // allocateAll: every payload block gets space (a fixed image).
  CVhdxResizer(base::partition_ptr_t dataPartition, region::bat_ptr_t bat,
               region::storage_allocator_ptr_t allocator, std::uint64_t blockSize, std::uint64_t chunkRatio,
               bool allocateAll);

  // The image's other movable areas, the log first.
  void AddRelocatableRegion(std::shared_ptr<base::IVhdxRelocatablePartition> region);
  // With `commit` the table goes through the log at the end, as every move
  // before it did. Without it the table's changes stay pending for the
  // caller's own commit: a shrink needs no move, and its smaller table must
  // reach the file in the same commit as the smaller size.
  void ResizeBat(std::uint64_t newVirtualSize, bool commit = true);
  SBatState Save() const;
  // Back to a saved state whose table is what the file holds: for a resize
  // whose pending changes were dropped.
  void Restore(const SBatState& state);

  // After every this many new blocks of a fixed image the table is flushed.
  static constexpr std::uint64_t kAllocationsPerFlush = 16384;

 private:
  std::shared_ptr<region::CVhdxRegion> BatRegion() const;
  void MoveBlocksOutOfBat(std::uint64_t batOffset, std::uint64_t regionSize, std::uint64_t blocks,
                          std::uint64_t chunks);
  void MoveArea(region::CVhdxBatEntry entry, std::uint64_t size, std::vector<std::uint8_t>& buffer);

  base::partition_ptr_t m_dataPartition;
  region::bat_ptr_t m_bat;
  region::storage_allocator_ptr_t m_allocator;
  std::uint64_t m_blockSize;
  std::uint64_t m_chunkRatio;
  bool m_allocateAll;
  std::vector<std::shared_ptr<base::IVhdxRelocatablePartition>> m_regions;
};

}  // namespace disklib::vhdx::utils
