// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_bitmap_cache.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace disklib::vhdx::region {

// Answers whether a sector of a differencing disk is held in the disk's own file, using sector
// bitmap blocks kept in memory. IsSectorPresent turns the sector into a chunk, GetBitmapBlock
// checks the chunk's BAT entry, and a miss goes on to LoadBitmapBlock, which reads the block and
// may evict another. Callers that set bits in a returned block must also mark it dirty. Such
// changes reach the file only on eviction, a flush, Reset or destruction.
CVhdxSectorBitmapCache::CVhdxSectorBitmapCache(bat_ptr_t bat, base::partition_ptr_t partition, bool readOnly)
    : m_bat(std::move(bat)), m_partition(std::move(partition)), m_readOnly(readOnly) {
  if (!m_bat || !m_partition) throw exc::runtime_exc_t("CVhdxSectorBitmapCache: Incorrect parameter <BAT or partition: {null}>");
}

CVhdxSectorBitmapCache::~CVhdxSectorBitmapCache() {
  if (m_readOnly) return;
  try {
    FlushCache();
  } catch (const std::exception& e) {
    logging::channels::vhd().error_exc("Failed to write back sector bitmap blocks of VHDX.", e);
  }
}

CVhdxBatEntry CVhdxSectorBitmapCache::GetBATEntryCheck(std::uint64_t chunk) {
  CVhdxBatEntry entry = m_bat->GetBitmapEntry(chunk);
  if (entry.GetState() == kBitmapNotPresent)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block for partially present payload block not present");
  // The offset is tested as well as the state, because a zero offset would make the load read the
  // start of the partition as if it were a bitmap.
  if (entry.GetOffset() == 0)
    throw exc::runtime_exc_t("VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block present but it's offset is zero");
  return entry;
}

bitmap_entry_ptr_t CVhdxSectorBitmapCache::Find(std::uint64_t chunk) {
  for (const auto& entry : m_entries)
    if (entry->chunk == chunk) {
      ++entry->hits;
      return entry;
    }
  return nullptr;
}

bitmap_entry_ptr_t CVhdxSectorBitmapCache::GetBitmapBlock(std::uint64_t chunk) {
  // The BAT is consulted even for a cached chunk, so a bitmap block that the BAT no longer lists
  // raises an error instead of being answered from memory.
  const CVhdxBatEntry entry = GetBATEntryCheck(chunk);
  if (auto cached = Find(chunk)) return cached;
  return LoadBitmapBlock(entry.GetOffset(), chunk);
}

bool CVhdxSectorBitmapCache::IsSectorPresent(std::uint64_t sector) {
  const auto block = GetBitmapBlock(sector / bat_layout::kSectorsPerBitmap);
  // Example: sector 8388618 is 2^23 + 10, so it lies in chunk 1, byte 1048577 % 1048576 = 1, bit
  // 2.
  const std::uint64_t byte = sector / 8 % bat_layout::kBitmapBlockSize;
  return (block->bitmap[byte] >> (sector % 8) & 1) != 0;
}

bitmap_entry_ptr_t CVhdxSectorBitmapCache::LoadBitmapBlock(std::uint64_t offset, std::uint64_t chunk) {
  auto entry = std::make_shared<SVhdxBitmapCacheEntry>();
  entry->chunk = chunk;
  entry->fileOffset = offset;
  entry->bitmap.assign(bat_layout::kBitmapBlockSize, 0);
  try {
    m_partition->Read(offset, entry->bitmap.data(), static_cast<std::uint32_t>(bat_layout::kBitmapBlockSize));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read sector bitmap block, block number = " + std::to_string(chunk) +
                                ", offset = " + std::to_string(offset),
                            e);
  }
  if (m_entries.size() < kMaxEntries) {
    m_entries.push_back(entry);
    return entry;
  }
  std::size_t victim = 0;
  for (std::size_t slot = 1; slot < m_entries.size(); ++slot)
    if (m_entries[slot]->hits < m_entries[victim]->hits) victim = slot;
  // The new block has been read by now, so a failed read evicts nothing. If this flush throws, the
  // victim keeps its slot and its unsaved bits.
  FlushBitmapBlock(victim);
  m_entries[victim] = entry;
  return entry;
}

void CVhdxSectorBitmapCache::FlushBitmapBlock(std::size_t slot) {
  SVhdxBitmapCacheEntry& entry = *m_entries.at(slot);
  if (!entry.dirty) return;
  if (m_readOnly)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxSectorBitmapCache::FlushBitmapBlock: Failed to flush bitmap block, file is read-only");
  m_partition->Write(entry.fileOffset, entry.bitmap.data(), static_cast<std::uint32_t>(entry.bitmap.size()));
  // Cleared only once the write has returned, so a block whose write failed is tried again by the
  // next flush.
  entry.dirty = false;
}

void CVhdxSectorBitmapCache::FlushCache() {
  try {
    for (std::size_t slot = 0; slot < m_entries.size(); ++slot) FlushBitmapBlock(slot);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CVhdxSectorBitmapCache::FlushCache: Failed to flush sector bitmaps cache", e);
  }
}

void CVhdxSectorBitmapCache::Reset() {
  // A failed flush throws before the clear, so unsaved bits stay in memory.
  FlushCache();
  m_entries.clear();
}

void CVhdxSectorBitmapCache::ClearCachedBytes(std::uint64_t chunk, std::uint64_t byteOffset, std::uint64_t length) {
  for (const auto& entry : m_entries) {
    // A chunk that is not cached needs no work here, since a later load takes its bytes from the
    // file.
    if (entry->chunk != chunk) continue;
    if (byteOffset > entry->bitmap.size() || length > entry->bitmap.size() - byteOffset)
      throw exc::runtime_exc_t("Sector bitmap range [%1, +%2) is outside the block.", byteOffset, length);
    std::memset(entry->bitmap.data() + byteOffset, 0, length);
  }
}

}  // namespace disklib::vhdx::region
