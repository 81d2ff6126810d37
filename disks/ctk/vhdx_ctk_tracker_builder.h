// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disks/ctk/hvdisk_tracker_builder.h"
#include "io/ctk/ctk_cursor.h"
#include "io/ctk/multi_tracker_cursor.h"

namespace cnt {
class CBlocksBitMask;
}

namespace disklib::vhdx::utils {

// Reports the runs of set bits of a mask as sparse (area type 2) and the
// runs of clear bits as unchanged (3). The position moves only by SeekToBlock.
class CVhdxUnmappedCtkTracker : public io::ctk::ctk_tracker_cursor_t {
 public:
  explicit CVhdxUnmappedCtkTracker(std::shared_ptr<cnt::CBlocksBitMask> mask);

  std::string GetName() override { return "VHDX unmapped CTK tracker"; }
  bool IsEof() override;
  // "Disk EOF was reached." at the end.
  void GetNextChangedBlock(io::ctk::block_run_t& run) override;
  // A block past the mask's end is refused.
  void SeekToBlock(std::uint64_t block, io::ctk::seek_result_t& result) override;
  std::uint64_t GetBlockSize() override;
  bool IsAllocationMap() override { return false; }

 private:
  std::shared_ptr<cnt::CBlocksBitMask> m_mask;
  std::uint64_t m_position = 0;
  // Ends of the current runs of clear and of set bits.
  std::uint64_t m_nextSet = 0;
  std::uint64_t m_nextClear = 0;
};

// Which blocks of a VHDX image lie wholly or partly inside unmapped areas.
class CVhdxUnmappedCtkTrackerBuilder {
 public:
  CVhdxUnmappedCtkTrackerBuilder(std::uint64_t diskSize, std::uint64_t blockSize);

  void MarkUnmapped(std::uint64_t offset, std::uint64_t length);
  void MarkMapped(std::uint64_t offset, std::uint64_t length);
  // Partly unmapped blocks as changed, over wholly unmapped ones as sparse.
  std::shared_ptr<io::ctk::CMultiTrackerCursor> CreateCursor();

  const std::shared_ptr<cnt::CBlocksBitMask>& GetUnmappedMask() const { return m_unmappedMask; }
  const std::shared_ptr<cnt::CBlocksBitMask>& GetPartlyUnmappedMask() const { return m_partlyUnmappedMask; }

 private:
  std::shared_ptr<cnt::CBlocksBitMask> m_unmappedMask;
  std::shared_ptr<cnt::CBlocksBitMask> m_partlyUnmappedMask;
};

// The change matrix of a VHDX disk with, unless sparse, its unmapped blocks:
// a block is changed when the matrix or the partly unmapped mask marks it,
// else sparse when wholly unmapped, else unchanged.
class CVhdxCtkTrackerBuilder {
 public:
  CVhdxCtkTrackerBuilder(std::uint64_t diskSize, std::uint64_t blockSize, bool sparse);

  // Both do nothing for a sparse builder.
  void MarkUnmapped(std::uint64_t offset, std::uint64_t length);
  void MarkMapped(std::uint64_t offset, std::uint64_t length);
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CreateCursor();

  const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& GetTrackerBuilder() const { return m_trackerBuilder; }
  // Empty for a sparse builder.
  const std::shared_ptr<CVhdxUnmappedCtkTrackerBuilder>& GetUnmappedBuilder() const { return m_unmappedBuilder; }

 private:
  std::uint64_t m_diskSize;
  std::uint64_t m_blockSize;
  std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t> m_trackerBuilder;
  std::shared_ptr<CVhdxUnmappedCtkTrackerBuilder> m_unmappedBuilder;
};

}  // namespace disklib::vhdx::utils
