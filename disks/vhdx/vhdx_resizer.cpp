// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_resizer.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/vhdx/vhdx_region_loader.h"
#include "disks/vhdx/vhdx_region_table.h"

namespace disklib::vhdx::utils {

namespace {

// Changes the size of an image's block allocation table in place, keeping its file offset. A
// resize claims the range the new table needs, moves regions and then blocks out of it, and only
// then resizes the table and its counts. The shared allocator supplies every new location, so the
// claim has to come first or moved data could land back in the same range. Saving beforehand and
// restoring afterwards undoes the table's counts and length in memory.
constexpr std::uint64_t kResizeUnit = 1048576;
// Blocks are copied in pieces of this size, not whole, so a 256 MiB block
// needs no 256 MiB buffer.
constexpr std::uint64_t kMovePiece = 1048576;

// Rounds up without adding unit - 1 to the value, which could wrap near the 64-bit limit: 5 in
// units of 2 gives 2 + 1 = 3.
std::uint64_t ceil_units(std::uint64_t value, std::uint64_t unit) { return value / unit + (value % unit != 0 ? 1 : 0); }

// Both ranges are half-open, so areas that merely touch do not intersect: 1 MiB at 1 MiB and 1 MiB
// at 2 MiB are apart.
bool intersects(std::uint64_t offset, std::uint64_t length, std::uint64_t start, std::uint64_t size) {
  return offset < start + size && start < offset + length;
}

}  // namespace

CVhdxResizer::CVhdxResizer(base::partition_ptr_t dataPartition, region::bat_ptr_t bat,
                           region::storage_allocator_ptr_t allocator, std::uint64_t blockSize,
                           std::uint64_t chunkRatio, bool allocateAll)
    : m_dataPartition(std::move(dataPartition)),
      m_bat(std::move(bat)),
      m_allocator(std::move(allocator)),
      m_blockSize(blockSize),
      m_chunkRatio(chunkRatio),
      m_allocateAll(allocateAll) {
  if (!m_dataPartition || !m_bat || !m_allocator)
    throw exc::runtime_exc_t("CVhdxResizer: Incorrect parameter <partition, BAT or allocator: {null}>");
  // The allocator hands out only whole MiB, so a block size that is not a multiple of one could
  // never be allocated. The chunk ratio is later used as a divisor.
  if (m_blockSize == 0 || m_blockSize % kResizeUnit != 0 || m_chunkRatio == 0)
    throw exc::runtime_exc_t("CVhdxResizer: Incorrect parameter <block size or chunk ratio>");
}

void CVhdxResizer::AddRelocatableRegion(std::shared_ptr<base::IVhdxRelocatablePartition> region) {
  m_regions.push_back(std::move(region));
}

// Copies first and repoints the entry last, so a failed read or write leaves the entry on the old
// location. The buffer must hold at least kMovePiece bytes. The old space is not returned to the
// allocator.
void CVhdxResizer::MoveArea(region::CVhdxBatEntry entry, std::uint64_t size, std::vector<std::uint8_t>& buffer) {
  const std::uint64_t from = entry.GetOffset();
  const std::uint64_t to = m_allocator->Allocate(size);
  for (std::uint64_t done = 0; done < size; done += kMovePiece) {
    // The last piece may be shorter than the buffer, and the cast is lossless because a piece
    // never exceeds 1 MiB.
    const auto piece = static_cast<std::uint32_t>(std::min(kMovePiece, size - done));
    m_dataPartition->Read(from + done, buffer.data(), piece);
    m_dataPartition->Write(to + done, buffer.data(), piece);
  }
  entry.Set(entry.GetState(), to);
}

// The caller passes the smaller of the old and new counts: entries above the old count do not
// exist yet, and those above the new count are about to be cut, so copying their data would be
// wasted.
void CVhdxResizer::MoveBlocksOutOfBat(std::uint64_t batOffset, std::uint64_t regionSize, std::uint64_t blocks,
                                      std::uint64_t chunks) {
  std::vector<std::uint8_t> buffer(kMovePiece);
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const region::CVhdxBatEntry entry = m_bat->GetDataEntry(block);
    const std::uint32_t state = entry.GetState();
    // Only these two states are taken to have data at the entry's offset; the offset of any other
    // entry is not looked at.
    if (state != region::kPayloadFullyPresent && state != region::kPayloadPartiallyPresent) continue;
    if (intersects(entry.GetOffset(), m_blockSize, batOffset, regionSize)) MoveArea(entry, m_blockSize, buffer);
  }
  for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
    const region::CVhdxBatEntry entry = m_bat->GetBitmapEntry(chunk);
    if (entry.GetState() != region::kBitmapPresent) continue;
    if (intersects(entry.GetOffset(), region::bat_layout::kBitmapBlockSize, batOffset, regionSize))
      MoveArea(entry, region::bat_layout::kBitmapBlockSize, buffer);
  }
  m_dataPartition->Flush();
}

// ResizeBat calls this before it reserves or moves anything, so a table backed by some other
// partition type is refused with nothing changed.
std::shared_ptr<region::CVhdxRegion> CVhdxResizer::BatRegion() const {
  auto batRegion = std::dynamic_pointer_cast<region::CVhdxRegion>(m_bat->GetPartition());
  if (!batRegion) throw exc::runtime_exc_t("VHDX BAT partition is not a region of the image.");
  return batRegion;
}

CVhdxResizer::SBatState CVhdxResizer::Save() const {
  return {m_bat->GetPayloadBlockCount(), m_bat->GetChunkCount(), BatRegion()->GetSize()};
}

// Leaves the allocator alone: space handed out during the dropped resize stays taken.
void CVhdxResizer::Restore(const SBatState& state) {
  BatRegion()->RestoreLength(state.regionSize);
  m_bat->GetData()->Forget();
  m_bat->SetCounts(state.blocks, state.chunks);
}

void CVhdxResizer::ResizeBat(std::uint64_t newVirtualSize, bool commit) {
  try {
    const auto batRegion = BatRegion();
    if (newVirtualSize > region::kMaxVirtualDiskSize)
      throw exc::runtime_exc_t("VHDX disk capacity [%1] is larger than the format allows [%2].", newVirtualSize,
                               region::kMaxVirtualDiskSize);
    const std::uint64_t oldBlocks = m_bat->GetPayloadBlockCount();
    const std::uint64_t oldChunks = m_bat->GetChunkCount();
    const std::uint64_t newBlocks = ceil_units(newVirtualSize, m_blockSize);
    const std::uint64_t newChunks = ceil_units(newBlocks, m_chunkRatio);
    // The table is sized for whole chunks, each with its payload entries plus one bitmap entry.
    // For 64 TiB with 32 MiB blocks, a ratio of 128 and 8-byte entries, that is 2097152 blocks,
    // 16384 chunks and 16908288 bytes, or 16.125 MiB, rounded up to 17 MiB.
    const std::uint64_t regionSize =
        ceil_units(newChunks * (m_chunkRatio + 1) * region::bat_layout::kEntrySize, kResizeUnit) * kResizeUnit;
    const std::uint64_t batOffset = batRegion->GetFileOffset();

    // Must precede every Allocate below. It drops holes that overlap the table's range and lifts
    // the end of used space past it, so no moved area can be placed there.
    m_allocator->Reserve(batOffset, regionSize);
    for (const auto& area : m_regions) {
      if (!area->IsOverlapped(batOffset, regionSize)) continue;
      // The region's size has to be a non-zero multiple of 1 MiB, or Allocate throws.
      area->Relocate(m_allocator->Allocate(area->GetSize()));
      area->Flush();
    }
    MoveBlocksOutOfBat(batOffset, regionSize, std::min(oldBlocks, newBlocks), std::min(oldChunks, newChunks));

    // Blocks cut off inside the last kept chunk must not stay in the table,
    // or a later growth would bring them back over space handed out again.
    for (std::uint64_t block = newBlocks; block < oldBlocks && block < newChunks * m_chunkRatio; ++block)
      m_bat->GetDataEntry(block).Set(region::kPayloadNotPresent, 0);
    m_bat->GetData()->Resize(regionSize, m_bat->EntriesInUse(oldBlocks, oldChunks),
                             m_bat->EntriesInUse(newBlocks, newChunks));
    // Set only after the table data was resized, so if that throws the counts still describe the
    // old table.
    m_bat->SetCounts(newBlocks, newChunks);

    if (m_allocateAll) {
      std::uint64_t allocated = 0;
      for (std::uint64_t block = 0; block < newBlocks; ++block) {
        region::CVhdxBatEntry entry = m_bat->GetDataEntry(block);
        // Blocks already fully present keep their place: growing from 100 such blocks to 120
        // allocates just 20.
        if (entry.GetState() == region::kPayloadFullyPresent) continue;
        entry.Set(region::kPayloadFullyPresent, m_allocator->Allocate(m_blockSize));
        // Counts allocations, not block numbers, so skipped blocks do not bring a flush nearer.
        // Without commit nothing is flushed midway.
        if (++allocated % kAllocationsPerFlush == 0 && commit) batRegion->Flush();
      }
    }
    if (commit)
      batRegion->Flush();
    else
      batRegion->WriteTable();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to resize VHDX BAT. New virtual disk size: [%1].", newVirtualSize, e);
  }
}

}  // namespace disklib::vhdx::utils
