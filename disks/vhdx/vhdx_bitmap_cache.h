// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disks/vhdx/vhdx_bat.h"

namespace disklib::vhdx::region {

// One sector bitmap block: bit k (bit k mod 8 of byte k / 8) set when
// sector chunk x 2^23 + k of the virtual disk is in this file.
struct SVhdxBitmapCacheEntry {
  std::uint64_t chunk = 0;
  std::uint32_t hits = 1;
  std::uint64_t fileOffset = 0;
  std::vector<std::uint8_t> bitmap;
  bool dirty = false;
};

using bitmap_entry_ptr_t = std::shared_ptr<SVhdxBitmapCacheEntry>;

// Up to eight sector bitmap blocks of a differencing disk; the one with the
// fewest hits (the first of equals) makes room, written back when dirty.
// No lock: the disk lets one request at a time use it.
class CVhdxSectorBitmapCache {
 public:
  static constexpr std::size_t kMaxEntries = 8;

  CVhdxSectorBitmapCache(bat_ptr_t bat, base::partition_ptr_t partition, bool readOnly);
  // Flushes a writable cache; a failure is logged, since no caller can hear it.
  ~CVhdxSectorBitmapCache();
  CVhdxSectorBitmapCache(const CVhdxSectorBitmapCache&) = delete;
  CVhdxSectorBitmapCache& operator=(const CVhdxSectorBitmapCache&) = delete;

  bool IsSectorPresent(std::uint64_t sector);
  CVhdxBatEntry GetBATEntryCheck(std::uint64_t chunk);
  bitmap_entry_ptr_t LoadBitmapBlock(std::uint64_t offset, std::uint64_t chunk);
  // The chunk's cached block (counted as a hit), else loaded.
  bitmap_entry_ptr_t GetBitmapBlock(std::uint64_t chunk);
  void FlushBitmapBlock(std::size_t slot);
  void FlushCache();
  // Writes back and forgets every block: after the BAT moved sector bitmap
  // blocks, cached ones would be written back at their old offsets.
  void Reset();
  // Clears bytes of a cached block to match what was cleared in the file,
  // so a later write-back cannot bring the old bits back.
  void ClearCachedBytes(std::uint64_t chunk, std::uint64_t byteOffset, std::uint64_t length);

  const std::vector<bitmap_entry_ptr_t>& GetEntries() const { return m_entries; }

 private:
  bitmap_entry_ptr_t Find(std::uint64_t chunk);

  bat_ptr_t m_bat;
  std::vector<bitmap_entry_ptr_t> m_entries;
  base::partition_ptr_t m_partition;
  bool m_readOnly;
};

using bitmap_cache_ptr_t = std::shared_ptr<CVhdxSectorBitmapCache>;

}  // namespace disklib::vhdx::region
