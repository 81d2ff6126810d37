// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/hvdisk_tracker_builder.h"

#include <algorithm>

#include "io/cnt/blocks_bit_mask.h"
#include "logging/channels.h"

namespace disklib::ctk {

// Collects the changed byte areas of a disk as set bits in a block mask, then wraps that mask in a
// tracker. Marks may overlap and come in any order, since marking only sets bits. The tracker is
// given the builder's own mask pointer, so marking belongs before CreateTracker.
hvdisk_tracker_builder_t::hvdisk_tracker_builder_t(bool sparse, std::uint64_t diskSize, std::uint64_t blockSize)
    : m_matrix(std::make_shared<cnt::CBlocksBitMask>(diskSize, blockSize, false)),
      m_blockSize(blockSize),
      m_diskSize(diskSize),
      m_sparse(sparse) {}

void hvdisk_tracker_builder_t::MarkChanged(std::uint64_t offset, std::uint64_t length, std::uint64_t& end) {
  if (offset >= m_diskSize) return;
  // The clip also keeps a length near 2^64 from wrapping.
  const std::uint64_t areaEnd = length > m_diskSize - offset ? m_diskSize : offset + length;
  const std::uint64_t first = offset / m_blockSize;
  // The bound is exclusive and rounded up, so a partly touched block counts: 4096-byte blocks,
  // offset 5000 and length 5000 give first 1 and last 3.
  const std::uint64_t last = cnt::div_ceil(areaEnd, m_blockSize);
  if (first < last) m_matrix->SetRange(first, last, true);
  end = last * m_blockSize;
}

std::shared_ptr<io::ctk::bitmap_tracker_t> hvdisk_tracker_builder_t::CreateTracker() {
  auto tracker = std::make_shared<io::ctk::bitmap_tracker_t>(m_sparse, m_matrix);
  logging::channels::dsk().info(m_sparse ? "Sparse tracker for VHD disk is initialized."
                                         : "CTP tracker for VHD disk is initialized.");
  return tracker;
}

}  // namespace disklib::ctk
