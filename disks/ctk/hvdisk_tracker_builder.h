// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/ctk/ctk_cursor.h"

namespace cnt {
class CBlocksBitMask;
}

namespace disklib::ctk {

// The change matrix of a VHD or VHDX disk: one bit per block of the disk,
// set when the block changed since the reference point. The disk marks its
// sources into it and then asks once for the tracker. No lock: one thread
// fills a builder.
class hvdisk_tracker_builder_t {
 public:
  // A block size of 0 is refused by the mask.
  hvdisk_tracker_builder_t(bool sparse, std::uint64_t diskSize, std::uint64_t blockSize);

  // Sets the blocks the area touches, clipped to the disk, and stores in
  // `end` the byte end of the last block touched. An area starting at or past
  // the disk's end changes nothing and leaves `end` as it was.
  void MarkChanged(std::uint64_t offset, std::uint64_t length, std::uint64_t& end);

  // A sparse tracker reports unmarked blocks as sparse, else as unchanged.
  std::shared_ptr<io::ctk::bitmap_tracker_t> CreateTracker();

  const std::shared_ptr<cnt::CBlocksBitMask>& GetMatrix() const { return m_matrix; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t GetDiskSize() const { return m_diskSize; }
  bool IsSparse() const { return m_sparse; }

 private:
  std::shared_ptr<cnt::CBlocksBitMask> m_matrix;
  std::uint64_t m_blockSize;
  std::uint64_t m_diskSize;
  bool m_sparse;
};

}  // namespace disklib::ctk
