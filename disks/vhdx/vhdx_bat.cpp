// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_bat.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_storage.h"

namespace disklib::vhdx::region {

namespace {

// Computes the size and layout of the block allocation table, keeps its entries in memory by page,
// and builds, checks and resizes it. CVhdxBat maps block and chunk numbers to entry indexes, while
// CVhdxBatData loads and writes the pages behind them. Read or CreateNew must come before entries
// are used, since both set up the page list. Handles share that page data with the table, so a
// change made through one is seen by the others. Set writes its page through to the region,
// whereas entries placed by CreateNew wait for Write.
constexpr std::uint64_t kBatUnit = 1048576;

// Adding the remainder's 1 after the division, rather than unit - 1 before it, cannot overflow for
// large values. 10 over 4 gives 2 + 1 = 3, and 0 gives 0.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t unit) { return value / unit + (value % unit != 0 ? 1 : 0); }

// The table is little-endian on disk; this build is too, which the page
// transfers rely on.
static_assert(std::endian::native == std::endian::little);

}  // namespace

// For 10 GiB with 32 MiB blocks and 512-byte sectors, one bitmap covers 8388608 * 512 = 4 GiB, so
// the chunk ratio is 128. That makes 320 payload blocks in 3 chunks, 3 * 129 = 387 entries of 8
// bytes, and a region of 3096 bytes rounded up to 1 MiB.
SVhdxBatGeometry CalcBatGeometry(std::uint64_t diskSize, std::uint64_t blockSize, std::uint64_t logicalSectorSize) {
  if (blockSize == 0 || logicalSectorSize == 0 || logicalSectorSize > blockSize)
    throw exc::runtime_exc_t("VHDX BAT geometry: unusable payload block size [%1] or logical sector size [%2].",
                             blockSize, logicalSectorSize);
  SVhdxBatGeometry geometry;
  geometry.chunkRatio = bat_layout::kSectorsPerBitmap * logicalSectorSize / blockSize;
  // A block larger than the data one bitmap covers, such as 8 GiB with 512-byte sectors, divides
  // to 0, and the chunk count below would then divide by zero.
  if (geometry.chunkRatio == 0)
    throw exc::runtime_exc_t("VHDX BAT geometry: payload block size [%1] gives no chunk ratio with logical sector size [%2].",
                             blockSize, logicalSectorSize);
  geometry.payloadBlockCount = ceil_div(diskSize, blockSize);
  geometry.chunkCount = ceil_div(geometry.payloadBlockCount, geometry.chunkRatio);
  geometry.regionSize = ceil_div(geometry.chunkCount * (geometry.chunkRatio + 1) * bat_layout::kEntrySize, kBatUnit) * kBatUnit;
  return geometry;
}

void CVhdxBatData::Reset(std::uint64_t entryCount, bool readPages) {
  // Resizing alone would keep the old pages, so they are dropped first. References obtained from
  // EntryAt into those pages end here.
  m_pages.clear();
  m_pages.resize(ceil_div(entryCount, bat_layout::kEntriesPerPage));
  m_entryCount = entryCount;
  m_readPages = readPages;
  m_loaded = true;
}

CVhdxBatData::page_t& CVhdxBatData::PageOf(std::uint64_t index) {
  if (!m_loaded) throw exc::runtime_exc_t("VHDX BAT data is not initialized.");
  if (index >= m_entryCount) throw exc::runtime_exc_t("VHDX BAT entry index is out of range. Entry index: [%1].", index);
  std::unique_ptr<page_t>& page = m_pages[index / bat_layout::kEntriesPerPage];
  if (page) return *page;
  // Zeroed by its making: what a short last page does not read stays zero.
  auto made = std::make_unique<page_t>();
  if (m_readPages) {
    // Rounds down to the first entry of the page, which works because 512 is a power of two: index
    // 1000 gives 512.
    const std::uint64_t first = index & ~(bat_layout::kEntriesPerPage - 1);
    // A last page with fewer entries is transferred only as far as the table reaches.
    const std::uint64_t count = std::min<std::uint64_t>(bat_layout::kEntriesPerPage, m_entryCount - first);
    try {
      m_partition->Read(first * bat_layout::kEntrySize, made->data(),
                        static_cast<std::uint32_t>(count * bat_layout::kEntrySize));
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to read VHDX BAT.", e);
    }
  }
  // The page is stored only after a successful read, so a failed one leaves the slot empty and the
  // next use tries again.
  page = std::move(made);
  return *page;
}

// The reference leads straight into the page in memory. Assigning through it does not reach the
// file until WritePage or WriteAll.
std::uint64_t& CVhdxBatData::EntryAt(std::uint64_t index) {
  return PageOf(index)[index % bat_layout::kEntriesPerPage];
}

void CVhdxBatData::Load(std::uint64_t prefetched) {
  Reset(m_partition->GetSize() / bat_layout::kEntrySize, true);
  // The step is one page, so 387 prefetched entries read one page and 513 read two. A count beyond
  // the table is cut to its size.
  const std::uint64_t end = std::min(prefetched, m_entryCount);
  for (std::uint64_t index = 0; index < end; index += bat_layout::kEntriesPerPage) PageOf(index);
}

void CVhdxBatData::Allocate() { Reset(m_partition->GetSize() / bat_layout::kEntrySize, false); }

void CVhdxBatData::WritePage(std::uint64_t index) {
  const std::uint64_t first = index & ~(bat_layout::kEntriesPerPage - 1);
  const std::uint64_t count = std::min<std::uint64_t>(bat_layout::kEntriesPerPage, m_entryCount - first);
  // PageOf brings the page into memory if it is not there yet, so a page of a new table is written
  // as zeros.
  m_partition->Write(first * bat_layout::kEntrySize, PageOf(index).data(),
                     static_cast<std::uint32_t>(count * bat_layout::kEntrySize));
}

void CVhdxBatData::WriteAll() {
  if (!m_loaded) throw exc::runtime_exc_t("VHDX BAT data is not initialized.");
  for (std::uint64_t page = 0; page < m_pages.size(); ++page) {
    // A page of a table read that no entry reached is as the region holds it.
    if (!m_pages[page] && m_readPages) continue;
    WritePage(page * bat_layout::kEntriesPerPage);
  }
}

void CVhdxBatData::Resize(std::uint64_t newRegionSize, std::uint64_t oldEntryCount, std::uint64_t newEntryCount) {
  auto region = std::dynamic_pointer_cast<CVhdxRegion>(m_partition);
  if (!region) throw exc::runtime_exc_t("VHDX BAT partition is not a region of the image.");
  if (!m_loaded) throw exc::runtime_exc_t("VHDX BAT data is not initialized.");
  // Entries are kept only as far as they were in use, will be in use, fit the new region and exist
  // in the current table.
  const std::uint64_t kept = std::min({oldEntryCount, newEntryCount, newRegionSize / bat_layout::kEntrySize,
                                       m_entryCount});
  // The kept entries come into memory before the region changes under them.
  std::vector<std::unique_ptr<page_t>> pages;
  for (std::uint64_t index = 0; index < kept; index += bat_layout::kEntriesPerPage) {
    PageOf(index);
    // Ownership moves to the local list, so the Reset below does not free these pages.
    pages.push_back(std::move(m_pages[index / bat_layout::kEntriesPerPage]));
  }
  // Clears what follows the last kept entry in its page. With 600 kept, the second page loses its
  // entries from 600 - 512 = 88 on. With none kept the list is empty, but the remainder is 0 and
  // back() is not reached.
  if (kept % bat_layout::kEntriesPerPage != 0)
    std::fill(pages.back()->begin() + static_cast<std::ptrdiff_t>(kept % bat_layout::kEntriesPerPage),
              pages.back()->end(), 0);
  // Cutting the region to the kept entries first makes everything behind them growth for the
  // second call, even when the region as a whole gets smaller.
  region->Resize(kept * bat_layout::kEntrySize);
  region->Resize(newRegionSize);
  // Pages not carried over count as zero instead of being read, and a later WriteAll writes them
  // too.
  Reset(newRegionSize / bat_layout::kEntrySize, false);
  for (std::size_t page = 0; page < pages.size() && page < m_pages.size(); ++page) m_pages[page] = std::move(pages[page]);
}

std::uint32_t CVhdxBatEntry::GetState() const {
  if (!m_data) return m_absentState;
  return static_cast<std::uint32_t>(m_data->EntryAt(m_index) & bat_layout::kStateMask);
}

std::uint64_t CVhdxBatEntry::GetOffset() const {
  if (!m_data) return 0;
  // The offset needs no shift, because its MiB count starts at bit 20 and so the masked value is
  // already in bytes. A raw entry of 0x500006 has state 6 and offset 0x500000, which is 5 MiB.
  return m_data->EntryAt(m_index) & bat_layout::kOffsetMask;
}

void CVhdxBatEntry::Set(std::uint32_t state, std::uint64_t offset) {
  // A misaligned offset would spill into the state and reserved bits. The check comes first, so it
  // also applies to an absent entry.
  if (offset % bat_layout::kOffsetUnit != 0) throw exc::runtime_exc_t("VHDX BAT entry offset must be a multiple of 1 Mb.");
  if (!m_data) return;
  std::uint64_t& entry = m_data->EntryAt(m_index);
  // Replaces the whole entry, which clears the reserved bits.
  entry = offset | (state & bat_layout::kStateMask);
  m_data->WritePage(m_index);
}

CVhdxBat::CVhdxBat(base::partition_ptr_t partition, std::uint64_t chunkRatio, std::uint64_t payloadBlockCount,
                   std::uint64_t chunkCount, bool lastBitmapAbsent)
    : m_partition(std::move(partition)),
      m_lastBitmapAbsent(lastBitmapAbsent),
      m_chunkRatio(chunkRatio),
      m_payloadBlockCount(payloadBlockCount),
      m_chunkCount(chunkCount) {
  if (!m_partition) throw exc::runtime_exc_t("VHDX partition object is null.");
  const std::uint64_t size = m_partition->GetSize();
  if (size == 0) throw exc::runtime_exc_t("VHDX BAT size must not be equal to zero.");
  if (size % kBatUnit != 0) throw exc::runtime_exc_t("VHDX BAT size must be a multiple of 1 Mb.");
  // The index calculations divide by the ratio.
  if (m_chunkRatio == 0) throw exc::runtime_exc_t("VHDX BAT chunk ratio must not be zero.");
  m_data = std::make_shared<CVhdxBatData>(m_partition);
}

// A page that fails to read says "Failed to read VHDX BAT." itself.
void CVhdxBat::Read() { m_data->Load(EntriesInUse(m_payloadBlockCount, m_chunkCount)); }

void CVhdxBat::Write() {
  try {
    m_data->WriteAll();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write VHDX BAT.", e);
  }
}

// A chunk's payload entries are followed by one bitmap entry, so each full chunk before the block
// shifts it by one. With a ratio of 128, block 300 is 44 + 2 * 129 = 302, and the bitmap of chunk
// 2 is at 128 + 2 * 129 = 386.
std::uint64_t CVhdxBat::DataIndex(std::uint64_t block) const {
  return block % m_chunkRatio + block / m_chunkRatio * (m_chunkRatio + 1);
}

std::uint64_t CVhdxBat::BitmapIndex(std::uint64_t chunk) const { return m_chunkRatio + chunk * (m_chunkRatio + 1); }

CVhdxBatEntry CVhdxBat::GetEntry(std::uint64_t index) {
  if (index >= m_partition->GetSize() / bat_layout::kEntrySize)
    throw exc::runtime_exc_t("VHDX BAT entry index is out of range. Entry index: [%1].", index);
  // The handle does not touch the page; it is fetched when the state or offset is asked for.
  return CVhdxBatEntry(m_data, index);
}

CVhdxBatEntry CVhdxBat::GetDataEntry(std::uint64_t block) {
  // Checked against the block count, since rounding the region up to whole MiB leaves entries that
  // belong to no block.
  if (block >= m_payloadBlockCount)
    throw exc::runtime_exc_t("VHDX BAT data entry index is out of range. Entry index: [%1].", block);
  return GetEntry(DataIndex(block));
}

CVhdxBatEntry CVhdxBat::GetBitmapEntry(std::uint64_t chunk) {
  if (chunk >= m_chunkCount)
    throw exc::runtime_exc_t("VHDX BAT bitmap entry index is out of range. Entry index: [%1].", chunk);
  if (m_lastBitmapAbsent && chunk + 1 == m_chunkCount) return CVhdxBatEntry();
  return GetEntry(BitmapIndex(chunk));
}

// With a ratio of 128, 320 blocks and 3 chunks, this gives 3 * 129 = 387 with the last bitmap
// entry kept, and 63 + 258 + 1 = 322 without it.
std::uint64_t CVhdxBat::EntriesInUse(std::uint64_t payloadBlockCount, std::uint64_t chunkCount) const {
  // A differencing disk keeps the last chunk's bitmap entry after the whole
  // chunk's payload entries, also when the chunk is only partly used: counting
  // payload blocks plus chunks would leave that entry outside.
  if (!m_lastBitmapAbsent) return chunkCount * (m_chunkRatio + 1);
  // Subtracting 1 from a count of zero would wrap around.
  if (payloadBlockCount == 0) return 0;
  return DataIndex(payloadBlockCount - 1) + 1;
}

// Changes just the limits used by the lookups and checks; the region and the loaded pages stay as
// they are. EntriesInUse takes its counts as arguments, so it can be asked about new counts before
// they are set here.
void CVhdxBat::SetCounts(std::uint64_t payloadBlockCount, std::uint64_t chunkCount) {
  m_payloadBlockCount = payloadBlockCount;
  m_chunkCount = chunkCount;
}

void CVhdxBat::CreateNew(const detail::CVhdxScheme& scheme, const std::shared_ptr<std::uint64_t>& nextOffset) {
  const detail::EVhdxDiskType type = scheme.GetDiskType();
  if (type != detail::EVhdxDiskType::fixed && type != detail::EVhdxDiskType::dynamic)
    throw exc::runtime_exc_t("VHDx:CVhdxBat.CreateNew: BAT creation supported only for Fixed and Dynamic disks");
  const std::uint64_t blockSize = scheme.GetPayloadBlockSize();
  // Starts from zero entries, so blocks that are not placed below read as not present at offset 0.
  m_data->Allocate();
  // Entries are filled in memory only: the formatter writes the whole table
  // once the other structures are in place, which gives the same bytes as a
  // page per entry without rewriting each page hundreds of times.
  const auto place = [&](std::uint64_t block) {
    if (*nextOffset % bat_layout::kOffsetUnit != 0)
      throw exc::runtime_exc_t("VHDX BAT entry offset must be a multiple of 1 Mb.");
    // The state shares the entry with the offset, and the check above ensures that its low bits
    // are free.
    m_data->EntryAt(DataIndex(block)) = *nextOffset | kPayloadFullyPresent;
    *nextOffset += blockSize;
  };
  if (type == detail::EVhdxDiskType::fixed) {
    // Blocks are placed one after another, so their order in the file matches their order on the
    // disk.
    for (std::uint64_t block = 0; block < m_payloadBlockCount; ++block) place(block);
    return;
  }
  // The table's own block count rules: blocks past the runs stay not
  // present, runs past the blocks are not read.
  const auto& runs = scheme.GetRuns();
  std::uint64_t block = 0;
  for (std::size_t run = 0; run < runs.size() && block < m_payloadBlockCount; ++run) {
    const std::uint64_t end = std::min<std::uint64_t>(m_payloadBlockCount, block + runs[run]);
    // Runs alternate between placed and skipped blocks, starting with placed ones. Runs of 2, 3
    // and 1 place blocks 0, 1 and 5, and a first run of length 0 lets the disk start with a gap.
    if (run % 2 == 0)
      for (; block < end; ++block) place(block);
    else
      block = end;
  }
}

void CVhdxBat::Validate(detail::EVhdxDiskType type) {
  static const char* kReserved =
      "VHDx:CVhdxDisk.InitialValidation: Invalid data block (used data block type code is reserved)";
  static const char* kIncorrectBitmap = "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (incorrect block type)";
  // Straight from the entries, not through a handle each: an image may have
  // millions of blocks, and every open checks them all.
  const auto dataState = [&](std::uint64_t block) {
    return static_cast<std::uint32_t>(m_data->EntryAt(DataIndex(block)) & bat_layout::kStateMask);
  };
  try {
    if (type == detail::EVhdxDiskType::fixed || type == detail::EVhdxDiskType::dynamic) {
      for (std::uint64_t block = 0; block < m_payloadBlockCount; ++block) {
        const std::uint32_t state = dataState(block);
        // This state means that some sectors come from a parent disk, which fixed and dynamic
        // disks do not have.
        if (state == kPayloadPartiallyPresent)
          throw exc::runtime_exc_t(
              "VHDx:CVhdxDisk.InitialValidation: Invalid data block (fixed and dynamic disks must not have data blocks "
              "in PAYLOAD_BLOCK_PARTIALLY_PRESENT state)");
        if (state == 4 || state == 5) throw exc::runtime_exc_t(kReserved);
      }
      // The last chunk is left out of this check. Writing chunk + 1 on the left also keeps a count
      // of zero from wrapping around.
      for (std::uint64_t chunk = 0; chunk + 1 < m_chunkCount; ++chunk) {
        const std::uint32_t state = GetBitmapEntry(chunk).GetState();
        if (state == kBitmapNotPresent) continue;
        if (state == kPayloadZero)
          throw exc::runtime_exc_t(
              "VHDx:CVhdxDisk.InitialValidation: Incorrect bitmap entry type (PAYLOAD_BLOCK_ZERO): See "
              "[MS-VHDX-v1.00-20160128] specification section 3.4.1.2.");
        if (state == kBitmapPresent)
          throw exc::runtime_exc_t(
              "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (all bitmap block of fixed and dynamic disks "
              "must be in SB_BLOCK_NOT_PRESENT state)");
        throw exc::runtime_exc_t(kIncorrectBitmap);
      }
    } else if (type == detail::EVhdxDiskType::difference) {
      std::uint64_t block = 0;
      // The block counter runs on across chunks, so each pass checks the payload blocks of its own
      // chunk. The last chunk may hold fewer than the ratio.
      for (std::uint64_t chunk = 0; chunk < m_chunkCount && block < m_payloadBlockCount; ++chunk) {
        const std::uint32_t bitmap = GetBitmapEntry(chunk).GetState();
        if (bitmap != kBitmapPresent && bitmap != kBitmapNotPresent) throw exc::runtime_exc_t(kIncorrectBitmap);
        bool partial = false;
        const std::uint64_t end = std::min(m_payloadBlockCount, block + m_chunkRatio);
        for (; block < end; ++block) {
          const std::uint32_t state = dataState(block);
          if (state == 4 || state == 5) throw exc::runtime_exc_t(kReserved);
          partial = partial || state == kPayloadPartiallyPresent;
        }
        // Without the bitmap there is no record of which sectors of a partial block are in this
        // file. A bitmap that is present without any partial block is accepted.
        if (bitmap == kBitmapNotPresent && partial)
          throw exc::runtime_exc_t(
              "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (current bitmap block state is "
              "SB_BLOCK_NOT_PRESENT, but current chunk have data blocks in state PAYLOAD_BLOCK_PARTIALLY_PRESENT)");
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to validate BAT of VHDX.", e);
  }
}

// Payload blocks are marked before bitmap blocks, so a collision between the two kinds is reported
// for the bitmap. Marks made before a refusal stay in the map.
void CVhdxBat::FillStorageMap(CVhdxStorageMap& map, std::uint64_t payloadBlockSize) {
  try {
    for (std::uint64_t block = 0; block < m_payloadBlockCount; ++block) {
      // Straight from the entry, as Validate reads them.
      const std::uint64_t raw = m_data->EntryAt(DataIndex(block));
      const auto state = static_cast<std::uint32_t>(raw & bat_layout::kStateMask);
      const std::uint64_t offset = raw & bat_layout::kOffsetMask;
      // Undefined and unmapped blocks may still hold space in the file, which a nonzero offset
      // shows. For not-present and zero blocks the offset is ignored.
      const bool placed = state == kPayloadFullyPresent || state == kPayloadPartiallyPresent ||
                          ((state == kPayloadUndefined || state == kPayloadUnmapped) && offset != 0);
      if (!placed) continue;
      // Testing before marking catches two entries that share an area: the first marks it, and the
      // second finds it taken.
      if (!map.IsAreaFree(offset, payloadBlockSize))
        throw exc::runtime_exc_t("Payload block overlap. Block number: [%1]. Block file offset: [%2].", block, offset);
      map.SetAsUsed(offset, payloadBlockSize);
    }
    for (std::uint64_t chunk = 0; chunk < m_chunkCount; ++chunk) {
      const CVhdxBatEntry entry = GetBitmapEntry(chunk);
      // An absent last bitmap reads as state 0 and is skipped here as well.
      if (entry.GetState() != kBitmapPresent) continue;
      const std::uint64_t offset = entry.GetOffset();
      if (!map.IsAreaFree(offset, bat_layout::kBitmapBlockSize))
        throw exc::runtime_exc_t("Bitmap block overlap. Block number: [%1]. Block file offset: [%2].", chunk, offset);
      map.SetAsUsed(offset, bat_layout::kBitmapBlockSize);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fill storage allocation map. VHDX is corrupt.", e);
  }
}

}  // namespace disklib::vhdx::region
