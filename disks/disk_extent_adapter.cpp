// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_extent_adapter.h"

#include <algorithm>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "io/ctk/multi_tracker_cursor.h"
#include "io/ctk/sparse_ctk_cursor.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib {

namespace {

constexpr std::int32_t kRunChanged = 1;
constexpr std::int32_t kRunSparse = 2;
constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};

std::uint64_t block_to_byte(std::uint64_t block, std::uint64_t blockSize) {
  // A run may end at the cursor's block count, whose bytes can pass the 64-bit range.
  return block > kMaxU64 / blockSize ? kMaxU64 : block * blockSize;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  const std::uint64_t rest = value % step;
  return rest == 0 ? value : (value > kMaxU64 - (step - rest) ? kMaxU64 - kMaxU64 % step : value + (step - rest));
}

// Whether [offset, offset + size) passes `limit`, without overflow.
bool passes(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return size > limit || offset > limit - size;
}

struct remapped_masks_t {
  std::shared_ptr<cnt::CBlocksBitMask> changed;
  std::shared_ptr<cnt::CBlocksBitMask> sparse;
};

// Only the window blocks that lie wholly inside a sparse or unchanged run of
// the disk lose their changed bit: a block partly outside such a run still
// holds bytes that may have changed.
remapped_masks_t remap(io::ctk::ctk_tracker_cursor_t& cursor, std::uint64_t extentOffset, std::uint64_t extentLength,
                       const std::string& name) {
  logging::trace_t scope(logging::channels::dsk(), "Remapping CTK for " + name);
  const std::uint64_t b = cursor.GetBlockSize();
  if (b == 0) throw exc::runtime_exc_t("Tracker cursor [%1] reports a block size of 0.", cursor.GetName());
  remapped_masks_t masks{std::make_shared<cnt::CBlocksBitMask>(extentLength, b, true),
                         std::make_shared<cnt::CBlocksBitMask>(extentLength, b, false)};
  std::uint64_t changedBytes = extentLength;
  std::uint64_t sparseBytes = 0;
  const std::uint64_t extentEnd = extentOffset + extentLength;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    // A run that does not move the cursor forward would repeat for ever.
    if (run.endBlock <= run.firstBlock) {
      throw exc::runtime_exc_t("Tracker cursor [%1] reports an empty run at block [%2] (end block [%3]).",
                               cursor.GetName(), util::to_str(run.firstBlock), util::to_str(run.endBlock));
    }
    const std::uint64_t start = block_to_byte(run.firstBlock, b);
    const std::uint64_t end = block_to_byte(run.endBlock, b);
    if (start >= extentEnd) break;
    if (end > extentOffset && run.areaType != kRunChanged) {
      const std::uint64_t s = start > extentOffset ? round_up(start - extentOffset, b) : 0;
      const std::uint64_t e = std::min(extentLength, end - extentOffset) / b * b;
      if (s < e) {
        if (run.areaType == kRunSparse) {
          masks.sparse->SetByteRange(s, e - s, true);
          sparseBytes += e - s;
        }
        masks.changed->SetByteRange(s, e - s, false);
        changedBytes -= e - s;
      }
    }
    io::ctk::seek_result_t ignored;
    cursor.SeekToBlock(run.endBlock, ignored);
  }
  logging::channels::dsk().info("Number of sparse blocks: " + util::to_str(sparseBytes / b));
  logging::channels::dsk().info("Number of changed blocks: " + util::to_str(cnt::div_ceil(changedBytes, b)));
  logging::channels::dsk().info("Total number of blocks: " + util::to_str(cnt::div_ceil(extentLength, b)));
  scope.finish_quietly();
  return masks;
}

}  // namespace

CDiskExtentToDiskAdapter::CDiskExtentToDiskAdapter(std::shared_ptr<io::disk::disk_t> disk, std::uint64_t extentOffset,
                                                   std::uint64_t extentLength)
    : decorator_base_t(std::move(disk)), m_extentOffset(extentOffset), m_extentLength(extentLength) {
  const std::uint64_t diskSize = GetInner()->GetDiskSize();
  if (passes(extentOffset, extentLength, diskSize)) {
    throw exc::runtime_exc_t(
        "CDiskExtentToDiskAdapter: extent (offset %1, length %2) is out of the disk boundary. Disk length: %3",
        util::to_str(extentOffset), util::to_str(extentLength), util::to_str(diskSize));
  }
  const std::uint32_t sectorSize = GetInner()->GetLogicalSectorSize();
  if (sectorSize == 0 || extentOffset % sectorSize != 0 || extentLength % sectorSize != 0) {
    throw exc::runtime_exc_t(
        "CDiskExtentToDiskAdapter: extent (offset %1, length %2) is not aligned on logical sector size (%3)",
        util::to_str(extentOffset), util::to_str(extentLength), util::to_str(sectorSize));
  }
}

void CDiskExtentToDiskAdapter::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  if (passes(offset, size, m_extentLength)) {
    throw exc::runtime_exc_t("Attempt to read data out of the extent boundary. Offset: %1, size: %2",
                             util::to_str(offset), util::to_str(size));
  }
  GetInner()->Read(m_extentOffset + offset, size, buffer);
}

void CDiskExtentToDiskAdapter::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (passes(offset, size, m_extentLength)) {
    throw exc::runtime_exc_t("Attempt to write data out of the extent boundary. Offset: %1, size: %2",
                             util::to_str(offset), util::to_str(size));
  }
  GetInner()->Write(m_extentOffset + offset, size, buffer);
}

std::string CDiskExtentToDiskAdapter::GetPath4Log() {
  return util::str_format("%1 (extent offset %2, extent length %3)", GetInner()->GetPath4Log(),
                          util::to_str(m_extentOffset), util::to_str(m_extentLength));
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CDiskExtentToDiskAdapter::TryCreateTracker(
    std::uint64_t, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) {
  // The disk tracks the whole disk; the window's own size means nothing to it.
  const std::shared_ptr<io::ctk::ctk_tracker_cursor_t> diskCursor =
      GetInner()->TryCreateTracker(GetInner()->GetDiskSize(), blockSize, spec, notificationSink);
  if (!diskCursor) return nullptr;
  const remapped_masks_t masks = remap(*diskCursor, m_extentOffset, m_extentLength, GetPath4Log());
  // The masks count blocks of the disk cursor's size; cursors of another size would read them wrong.
  const std::uint64_t maskBlockSize = masks.changed->GetBlockSize();
  auto sparse = std::make_shared<io::ctk::CSparseCtkTrackerCursor>(
      std::make_shared<io::ctk::bitmap_tracker_t>(true, masks.sparse), maskBlockSize, m_extentLength);
  auto changed = std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::bitmap_tracker_t>(false, masks.changed), maskBlockSize, m_extentLength);
  return std::make_shared<io::ctk::CMultiTrackerCursor>(
      std::vector<std::shared_ptr<io::ctk::ctk_tracker_cursor_t>>{std::move(sparse), std::move(changed)});
}

std::shared_ptr<std::vector<util::rangeset_t>> CDiskExtentToDiskAdapter::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  return std::make_shared<std::vector<util::rangeset_t>>();
}

std::shared_ptr<io::area::area_read_dev_t> CDiskExtentToDiskAdapter::TryCreateReader(std::uint64_t, std::uint64_t,
                                                                                     const std::shared_ptr<void>&,
                                                                                     bool&) {
  return nullptr;
}

void CDiskExtentToDiskAdapter::Resize(std::uint64_t) {
  throw exc::runtime_exc_t("CDiskExtentToDiskAdapter: Resize is not supported");
}

std::shared_ptr<cnt::CBlocksBitMask> CDiskExtentToDiskAdapter::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  const std::shared_ptr<cnt::CBlocksBitMask> diskMask = GetInner()->TryCreateDefinedBlockMask(blockSize);
  if (!diskMask) return nullptr;
  return cnt::CBlocksBitMask::CutPart(*diskMask, m_extentOffset, m_extentLength);
}

}  // namespace disklib
