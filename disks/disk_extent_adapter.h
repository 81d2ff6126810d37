// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/disk/decorator_base.h"

namespace disklib {

// The window [offset, offset + length) of a disk as a disk of its own:
// offsets are the window's, nothing outside it can be read or written, and
// change tracking and the defined-block mask of the disk are cut to the
// window. Flushing, the sector size and the pre-read sizes are the disk's.
// An existing window always lies inside the disk on sector boundaries. As
// thread-safe as the disk.
class CDiskExtentToDiskAdapter : public io::disk::decorator_base_t {
 public:
  // Refuses a window that passes the disk's end or does not start and end on
  // a logical sector boundary.
  CDiskExtentToDiskAdapter(std::shared_ptr<io::disk::disk_t> disk, std::uint64_t extentOffset,
                           std::uint64_t extentLength);

  // A range that passes the window's end is refused before the disk is asked.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return m_extentLength; }
  std::uint64_t SafeGetDiskSize4Log() override { return m_extentLength; }
  // "<disk> (extent offset <offset>, extent length <length>)".
  std::string GetPath4Log() override;
  // The disk's cursor remapped to the window's blocks: a block of the window
  // is unchanged or sparse only when it lies wholly inside a run of the disk
  // that says so; every other block is changed. The cursor's block size is
  // the disk cursor's. Empty when the disk has no cursor.
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  // A new empty set; the disk is not asked.
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  // Empty.
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t startOffset, std::uint64_t blockSize,
                                                             const std::shared_ptr<void>& companion,
                                                             bool& flag) override;
  // Refused, even to the same size.
  void Resize(std::uint64_t newSize) override;
  // True: a window never grows.
  bool IsManualExpandRequired() override { return true; }
  // The part of the disk's mask over the window; empty when the disk has none.
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;

  std::uint64_t GetExtentOffset() const { return m_extentOffset; }
  std::uint64_t GetExtentLength() const { return m_extentLength; }

 private:
  std::uint64_t m_extentOffset;
  std::uint64_t m_extentLength;
};

}  // namespace disklib
