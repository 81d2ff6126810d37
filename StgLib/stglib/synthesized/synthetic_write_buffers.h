// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "io/area/area.h"
#include "io/block/zero_block_digest.h"

namespace io::area {
class area_t;
}

namespace stglib::synthesized {

// Cuts the write side's block lists into the areas a FIB recorder processes, in offset order:
// an unchanged filler area (kind 0) over every gap, a sparse filler area (kind 1) over every
// block whose digest is that of an all-zero block of its length, and a data area holding a new
// FIB block for every other block, also for one without a digest. One thread at a time.
class CSyntheticWriteBuffers {
 public:
  explicit CSyntheticWriteBuffers(std::uint64_t blockSize);

  // Appends the areas of the list's range to `areas`. The list's blocks lie in offset order
  // inside its range, none longer than the block size; anything else is refused before an area
  // is appended.
  void SplitToAreas(const io::area::area_t& blocks, std::vector<io::area::area_ptr_t>& areas) const;

 private:
  std::uint64_t m_blockSize;
  // Answers for the block size from its cache and computes any other length afresh, leaving the
  // cache at the block size.
  io::block::zero_block_digest_t m_zeroBlock;
};

}  // namespace stglib::synthesized
