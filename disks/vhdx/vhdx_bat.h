// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "disks/vhdx/vhdx_partition.h"
#include "disks/vhdx/vhdx_scheme.h"

namespace disklib::vhdx::region {

class CVhdxStorageMap;

// One BAT entry (u64, little-endian): bits 0-2 state, bits 3-19 reserved
// (ignored when read, written as zero), bits 20-63 file offset in MiB.
// Payload block i lies at index i + i / R and chunk j's sector bitmap at
// R + j (R + 1), R being the chunk ratio.
struct bat_layout {
  static constexpr std::uint64_t kEntrySize = 8;
  static constexpr std::uint64_t kPageSize = 4096;
  static constexpr std::uint64_t kEntriesPerPage = kPageSize / kEntrySize;
  static constexpr std::uint64_t kStateMask = 7;
  static constexpr std::uint64_t kOffsetUnit = 1048576;
  static constexpr std::uint64_t kOffsetMask = ~(kOffsetUnit - 1);
  // Sectors one sector bitmap block covers: its 1 MiB has a bit for each.
  static constexpr std::uint64_t kSectorsPerBitmap = 8388608;
  static constexpr std::uint64_t kBitmapBlockSize = 1048576;
};

// Payload block states.
inline constexpr std::uint32_t kPayloadNotPresent = 0;
inline constexpr std::uint32_t kPayloadUndefined = 1;
inline constexpr std::uint32_t kPayloadZero = 2;
inline constexpr std::uint32_t kPayloadUnmapped = 3;
inline constexpr std::uint32_t kPayloadFullyPresent = 6;
inline constexpr std::uint32_t kPayloadPartiallyPresent = 7;
// Sector bitmap block states.
inline constexpr std::uint32_t kBitmapNotPresent = 0;
inline constexpr std::uint32_t kBitmapPresent = 6;

struct SVhdxBatGeometry {
  std::uint64_t chunkRatio = 0;
  std::uint64_t payloadBlockCount = 0;
  std::uint64_t chunkCount = 0;
  // Chunks x (R + 1) entries, rounded up to whole MiB.
  std::uint64_t regionSize = 0;
};

// The table of a disk of that size; block and sector sizes that give no
// chunk ratio are refused.
SVhdxBatGeometry CalcBatGeometry(std::uint64_t diskSize, std::uint64_t blockSize, std::uint64_t logicalSectorSize);

// The entries of the region, a 4 KiB page at a time: a page is read (or,
// for a table made anew, made zero) when one of its entries is first used,
// and then kept. A table of a MiB or more, as every image has, costs only
// the pages its disk's blocks use. Shared by the table and its handles.
class CVhdxBatData {
 public:
  explicit CVhdxBatData(base::partition_ptr_t partition) : m_partition(std::move(partition)) {}

  std::uint64_t& EntryAt(std::uint64_t index);
  bool IsLoaded() const { return m_loaded; }
  // Region size / 8 entries read from the region as they are used; the
  // pages of the first `prefetched` entries are read now.
  void Load(std::uint64_t prefetched);
  // Region size / 8 zero entries.
  void Allocate();
  std::uint64_t GetEntryCount() const { return m_entryCount; }
  const base::partition_ptr_t& GetPartition() const { return m_partition; }
  // Writes the 4 KiB page that holds the entry.
  void WritePage(std::uint64_t index);
  // Writes every page that differs from the region: all of a table made
  // anew, the used ones of a table read.
  void WriteAll();
  // The region becomes newRegionSize bytes (its table entry follows); entries
  // from min(old, new in use) on are zero in memory and in the file.
  void Resize(std::uint64_t newRegionSize, std::uint64_t oldEntryCount, std::uint64_t newEntryCount);
  // Drops every page: each is read from the region again when used, as
  // after an open. For changes dropped before they reached the file.
  void Forget() { Reset(m_partition->GetSize() / bat_layout::kEntrySize, true); }

 private:
  using page_t = std::array<std::uint64_t, bat_layout::kEntriesPerPage>;

  void Reset(std::uint64_t entryCount, bool readPages);
  page_t& PageOf(std::uint64_t index);

  base::partition_ptr_t m_partition;
  std::vector<std::unique_ptr<page_t>> m_pages;
  std::uint64_t m_entryCount = 0;
  // A page not yet in memory is read from the region, else it is zero.
  bool m_readPages = false;
  bool m_loaded = false;
};

// A handle on one entry; an absent one (the left-out last sector bitmap
// of a fixed or dynamic disk) reads as state 0 at offset 0 and ignores Set.
class CVhdxBatEntry {
 public:
  CVhdxBatEntry() = default;
  CVhdxBatEntry(std::shared_ptr<CVhdxBatData> data, std::uint64_t index) : m_data(std::move(data)), m_index(index) {}

  std::uint32_t GetState() const;
  std::uint64_t GetOffset() const;
  // The entry's page reaches the file at once.
  void Set(std::uint32_t state, std::uint64_t offset);
  bool IsAbsent() const { return !m_data; }
  std::uint64_t GetIndex() const { return m_index; }

 private:
  std::shared_ptr<CVhdxBatData> m_data;
  std::uint64_t m_index = 0;
  std::uint32_t m_absentState = 0;
};

// The block allocation table of an image over the BAT region, its pages in
// memory once used. No lock: the disk lets one request at a time use it.
class CVhdxBat {
 public:
  CVhdxBat(base::partition_ptr_t partition, std::uint64_t chunkRatio, std::uint64_t payloadBlockCount,
           std::uint64_t chunkCount, bool lastBitmapAbsent);

  // The pages of the entries in use are read now, any other when first used.
  void Read();
  void Write();
  CVhdxBatEntry GetEntry(std::uint64_t index);
  CVhdxBatEntry GetDataEntry(std::uint64_t block);
  CVhdxBatEntry GetBitmapEntry(std::uint64_t chunk);
  // Places the scheme's blocks from the counter on, B bytes each, advancing
  // it; the entries reach the file with Write.
  void CreateNew(const detail::CVhdxScheme& scheme, const std::shared_ptr<std::uint64_t>& nextOffset);
  // The rules of the disk type; refuses a table that breaks them.
  void Validate(detail::EVhdxDiskType type);
  // Marks every allocated payload and sector bitmap block; refuses overlaps.
  void FillStorageMap(CVhdxStorageMap& map, std::uint64_t payloadBlockSize);

  std::uint64_t GetChunkRatio() const { return m_chunkRatio; }
  std::uint64_t GetPayloadBlockCount() const { return m_payloadBlockCount; }
  std::uint64_t GetChunkCount() const { return m_chunkCount; }
  bool IsLastBitmapAbsent() const { return m_lastBitmapAbsent; }
  const base::partition_ptr_t& GetPartition() const { return m_partition; }
  const std::shared_ptr<CVhdxBatData>& GetData() const { return m_data; }
  // One past the highest index in use with these counts: the last payload
  // block's entry, or the last chunk's bitmap entry where it is kept.
  std::uint64_t EntriesInUse(std::uint64_t payloadBlockCount, std::uint64_t chunkCount) const;
  void SetCounts(std::uint64_t payloadBlockCount, std::uint64_t chunkCount);

 private:
  std::uint64_t DataIndex(std::uint64_t block) const;
  std::uint64_t BitmapIndex(std::uint64_t chunk) const;

  base::partition_ptr_t m_partition;
  std::shared_ptr<CVhdxBatData> m_data;
  bool m_lastBitmapAbsent;
  std::uint64_t m_chunkRatio;
  std::uint64_t m_payloadBlockCount;
  std::uint64_t m_chunkCount;
};

using bat_ptr_t = std::shared_ptr<CVhdxBat>;

}  // namespace disklib::vhdx::region
