// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "logging/channels.h"

namespace disklib::vhdx::data {

namespace {

using region::CVhdxBatEntry;

// Maps reads and writes of the virtual disk onto payload blocks, for base disks and for
// differencing disks with a parent. A cursor cuts a request at block boundaries; for each part the
// reader or writer looks up the block's BAT entry, and its state decides whether the bytes come
// from the file, the parent or a zero fill. Writers have the allocator give a block space and a
// new state before they store data in it. In partially present blocks the shared bitmap cache
// decides sector by sector, so the reader and writer of one disk must use the same cache.
constexpr std::uint32_t kParentCopyPiece = 1048576;
constexpr std::uint32_t kBitmapZeroPiece = 65536;

// Compares eight bytes at a time and then the tail byte by byte. The memcpy is there because the
// buffer may not be aligned for a 64-bit load. An empty range counts as zero.
bool is_zero(const std::uint8_t* bytes, std::uint32_t size) {
  std::uint32_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if (word != 0) return false;
  }
  for (; at < size; ++at)
    if (bytes[at] != 0) return false;
  return true;
}

// Relies on the numeric order of the states: those up to unmapped have no payload in the file. On
// a differencing disk a block that is not present is the exception to the name, since its bytes
// come from the parent; the reader for such disks therefore tells the states apart itself.
bool reads_as_zero(std::uint32_t state) { return state <= region::kPayloadUnmapped; }

void read_partition(const base::partition_ptr_t& partition, std::uint64_t offset, std::uint8_t* buffer,
                    std::uint32_t size, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  // A null task means a blocking read, which lets Read and ReadAsync of the readers share one
  // loop.
  if (task)
    partition->ReadAsync(offset, buffer, size, task);
  else
    partition->Read(offset, buffer, size);
}

// Bytes at or above the parent's size read as zero.
void read_parent(const parent_ptr_t& parent, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  if (size == 0) return;
  const std::uint64_t parentSize = parent->DiskSize();
  // The offset is compared first so that the subtraction cannot wrap. With a parent of 1000 bytes,
  // a request for 300 bytes at 900 reads 100 from the parent and zeroes the other 200.
  const std::uint32_t below =
      offset >= parentSize ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(size, parentSize - offset));
  if (below > 0) {
    if (task)
      parent->DiskReadAsync(offset, buffer, below, task);
    else
      parent->DiskRead(offset, buffer, below);
  }
  // Only the tail that no read covers is cleared, so this cannot wipe bytes that an asynchronous
  // read is putting into the first part.
  std::memset(buffer + below, 0, size - below);
}

[[noreturn]] void invalid_block(std::uint64_t block, std::uint32_t state) {
  throw exc::runtime_exc_t("Invalid payload block type. Data block: [%1]. Type: [%2].", block, state);
}

[[noreturn]] void incorrect_block(std::uint64_t block, std::uint32_t state) {
  throw exc::runtime_exc_t("Incorrect VHDX payload block type. Data block number: [%1]. Type: %2.", block, state);
}

}  // namespace

SVhdxDataCursor::SVhdxDataCursor(std::uint32_t blockSize_, std::uint64_t offset_, std::uint8_t* buffer_,
                                 std::uint32_t size)
    : blockSize(blockSize_), offset(offset_), buffer(buffer_), remaining(size) {
  // Derive divides by the block size, so zero has to be refused before it runs.
  if (blockSize == 0) throw exc::runtime_exc_t("VHDX payload block size must not be zero.");
  Derive();
}

// Keeps chunkLength from crossing a block boundary, so one BAT entry covers the whole part. With 1
// MiB blocks, offset 2621440 and 1048576 bytes left, inBlockOffset is 524288 and chunkLength is
// 524288; the rest falls to the next block. With nothing left, chunkLength is 0.
void SVhdxDataCursor::Derive() {
  inBlockOffset = static_cast<std::uint32_t>(offset % blockSize);
  chunkLength = std::min(remaining, blockSize - inBlockOffset);
}

// Moves the offset, the buffer and the remaining count together, then derives the block fields
// again, so they must not be changed one by one. A distance beyond the end is refused because the
// unsigned count would wrap and the callers' loops would run on.
void SVhdxDataCursor::Advance(std::uint32_t distance) {
  if (distance > remaining) throw exc::runtime_exc_t("Invalid cursor movement distance.");
  remaining -= distance;
  offset += distance;
  buffer += distance;
  Derive();
}

// Reports where the cursor stands now, so an error raised in mid-request names the part that
// failed and what was left, not the original request.
std::string SVhdxDataCursor::ToString() const {
  return util::str_format("Request offset: [%1]. Data size: [%2].", offset, remaining);
}

CVhdxBlockAllocator::CVhdxBlockAllocator(base::partition_ptr_t partition, std::uint32_t blockSize,
                                         std::uint64_t chunkRatio, parent_ptr_t parent, region::bat_ptr_t bat,
                                         region::storage_allocator_ptr_t storage,
                                         region::bitmap_cache_ptr_t bitmapCache)
    : m_partition(std::move(partition)),
      m_blockSize(blockSize),
      m_chunkRatio(chunkRatio),
      m_parent(std::move(parent)),
      m_bat(std::move(bat)),
      m_storage(std::move(storage)),
      m_bitmapCache(std::move(bitmapCache)) {
  // The parent and the bitmap cache may be null: AllocateBlock tests both before using them, and
  // AllocateFullyPresentBlock needs neither.
  if (!m_partition || !m_bat || !m_storage)
    throw exc::runtime_exc_t("CVhdxBlockAllocator: Incorrect parameter <partition, BAT or storage: {null}>");
  if (m_blockSize == 0 || m_chunkRatio == 0)
    throw exc::runtime_exc_t("CVhdxBlockAllocator: Incorrect parameter <block size or chunk ratio: 0>");
}

// An entry whose state has no payload gets new space even if it still carries an offset, so an old
// offset is not reused. An offset is kept only when it is non-zero and the state says that the
// block holds data.
std::uint64_t CVhdxBlockAllocator::NewOrExistingArea(const CVhdxBatEntry& entry) {
  if (entry.GetOffset() == 0 || reads_as_zero(entry.GetState())) return m_storage->Allocate(m_blockSize);
  return entry.GetOffset();
}

std::uint64_t CVhdxBlockAllocator::AllocateFullyPresentBlock(CVhdxBatEntry& entry) {
  try {
    const std::uint64_t area = NewOrExistingArea(entry);
    // Set through the caller's reference after the allocation has succeeded, so the caller can use
    // the new state and offset at once, and a failed allocation leaves the entry as it was.
    entry.Set(region::kPayloadFullyPresent, area);
    return area;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate fully present block in VHDX.", e);
  }
}

// Gives a differencing disk's block space in the file and picks its new state: partially present
// when unwritten sectors should still come from the parent, fully present otherwise. The range is
// the part of the request that lies in this block; the caller writes the data afterwards.
std::uint64_t CVhdxBlockAllocator::AllocateBlock(std::uint64_t offset, std::uint64_t length, CVhdxBatEntry& entry) {
  try {
    if (!m_parent) throw exc::runtime_exc_t("VHDX block allocation without parent disk.");
    const std::uint64_t block = offset / m_blockSize;
    const std::uint32_t state = entry.GetState();
    const std::uint64_t area = NewOrExistingArea(entry);
    // Blocks that are undefined, zero or unmapped already hide the parent. Making them partially
    // present would let the parent's old data show through in sectors not yet written, so they
    // become fully present.
    std::uint32_t newState = region::kPayloadFullyPresent;
    if (state == region::kPayloadNotPresent) {
      const std::uint64_t parentSize = m_parent->DiskSize();
      // The test looks at the end of the request, not of the block. With a parent of 40 MiB and 32
      // MiB blocks, a write ending at 36 MiB leaves block 1 partially present, while one ending at
      // 41 MiB first copies the parent's 8 MiB from 32 to 40 MiB.
      if (offset + length > parentSize) {
        // The block outgrows the parent: it holds the parent's bytes below
        // its size itself, and zero above.
        const std::uint64_t blockStart = block * m_blockSize;
        // If the block starts at or above the parent's size, blockEnd is not above blockStart and
        // nothing is copied.
        const std::uint64_t blockEnd = std::min<std::uint64_t>(blockStart + m_blockSize, parentSize);
        std::vector<std::uint8_t> piece;
        for (std::uint64_t at = blockStart; at < blockEnd; at += kParentCopyPiece) {
          const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(kParentCopyPiece, blockEnd - at));
          piece.resize(size);
          m_parent->DiskRead(at, piece.data(), size);
          m_partition->Write(area + (at - blockStart), piece.data(), size);
        }
      } else {
        newState = region::kPayloadPartiallyPresent;
        const std::uint64_t chunk = block / m_chunkRatio;
        CVhdxBatEntry bitmap = m_bat->GetBitmapEntry(chunk);
        if (bitmap.GetState() == region::kBitmapPresent) {
          // Each block of a chunk owns an equal slice of the bitmap. With a 1 MiB bitmap and a
          // ratio of 128 the share is 8192 bytes, so block 130 belongs to chunk 1 and its slice
          // starts at 2 x 8192 = 16384.
          const std::uint64_t share = region::bat_layout::kBitmapBlockSize / m_chunkRatio;
          const std::uint64_t at = share * (block % m_chunkRatio);
          // Bits left over from an earlier use of this block would make sectors look present that
          // were never written to the new area. The slice is cleared both in the file and in the
          // cache, as either copy may be the one consulted next.
          base::WritePartitionZeroes(m_partition, bitmap.GetOffset() + at, share);
          if (m_bitmapCache) m_bitmapCache->ClearCachedBytes(chunk, at, share);
        } else {
          bitmap.Set(region::kBitmapPresent, m_storage->Allocate(region::bat_layout::kBitmapBlockSize));
        }
      }
    }
    // Set last, so an error while copying from the parent or preparing the bitmap leaves the
    // payload entry in its old state.
    entry.Set(newState, area);
    return area;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate partially present block in VHDX.", e);
  }
}

CBaseVhdxDataReader::CBaseVhdxDataReader(base::partition_ptr_t partition, region::bat_ptr_t bat)
    : m_partition(std::move(partition)), m_bat(std::move(bat)) {}

void CBaseVhdxDataReader::Read(SVhdxDataCursor& cursor) { ReadAsync(cursor, nullptr); }

// Serves one block per round. A base disk has no parent, so states without payload give zeroes,
// and a partially present block ends in an error like an unknown state does.
void CBaseVhdxDataReader::ReadAsync(SVhdxDataCursor& cursor, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  try {
    while (cursor.remaining > 0) {
      const std::uint64_t block = cursor.offset / cursor.blockSize;
      const CVhdxBatEntry entry = m_bat->GetDataEntry(block);
      const std::uint32_t state = entry.GetState();
      if (reads_as_zero(state))
        std::memset(cursor.buffer, 0, cursor.chunkLength);
      else if (state == region::kPayloadFullyPresent)
        read_partition(m_partition, entry.GetOffset() + cursor.inBlockOffset, cursor.buffer, cursor.chunkLength, task);
      else
        invalid_block(block, state);
      cursor.Advance(cursor.chunkLength);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from base VHDX. %1", cursor.ToString(), e);
  }
}

CDiffVhdxDataReader::CDiffVhdxDataReader(std::uint32_t blockSize, std::uint32_t sectorSize,
                                         base::partition_ptr_t partition, region::bat_ptr_t bat,
                                         region::bitmap_cache_ptr_t bitmapCache, parent_ptr_t parent)
    : m_blockSize(blockSize),
      m_sectorSize(sectorSize),
      m_partition(std::move(partition)),
      m_bat(std::move(bat)),
      m_bitmapCache(std::move(bitmapCache)),
      m_parent(std::move(parent)) {
  if (m_sectorSize == 0 || !m_bitmapCache || !m_parent)
    throw exc::runtime_exc_t("CDiffVhdxDataReader: Incorrect parameter <sector size, bitmap cache or parent>");
}

void CDiffVhdxDataReader::Read(SVhdxDataCursor& cursor) { ReadAsync(cursor, nullptr); }

// Differs from the base reader in two states: a block that is not present is read from the parent,
// and a partially present one is split by its bitmap. Undefined, zero and unmapped blocks give
// zeroes without asking the parent.
void CDiffVhdxDataReader::ReadAsync(SVhdxDataCursor& cursor, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  try {
    while (cursor.remaining > 0) {
      const std::uint64_t block = cursor.offset / cursor.blockSize;
      const CVhdxBatEntry entry = m_bat->GetDataEntry(block);
      switch (const std::uint32_t state = entry.GetState()) {
        case region::kPayloadNotPresent:
          read_parent(m_parent, cursor.offset, cursor.buffer, cursor.chunkLength, task);
          break;
        case region::kPayloadUndefined:
        case region::kPayloadZero:
        case region::kPayloadUnmapped:
          std::memset(cursor.buffer, 0, cursor.chunkLength);
          break;
        case region::kPayloadFullyPresent:
          read_partition(m_partition, entry.GetOffset() + cursor.inBlockOffset, cursor.buffer, cursor.chunkLength,
                         task);
          break;
        case region::kPayloadPartiallyPresent:
          ReadPartiallyPresent(cursor, entry.GetOffset(), task);
          break;
        default:
          invalid_block(block, state);
      }
      cursor.Advance(cursor.chunkLength);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from difference VHDX. %1", cursor.ToString(), e);
  }
}

// Groups neighbouring sectors that come from the same source into one read. With 512-byte sectors,
// a request for [1000, 3000) checks the bitmap at 1000, 1536 and so on at sector starts; if
// sectors 1 and 2 are present and 3 to 5 are not, [1000, 1536) comes from the file and [1536,
// 3000) from the parent. The part must not be empty and must stay inside one block.
void CDiffVhdxDataReader::ReadPartiallyPresent(const SVhdxDataCursor& cursor, std::uint64_t blockOffset,
                                               const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  try {
    const std::uint64_t end = cursor.offset + cursor.chunkLength;
    std::uint64_t runStart = cursor.offset;
    bool runPresent = m_bitmapCache->IsSectorPresent(runStart / m_sectorSize);
    const auto readRun = [&](std::uint64_t runEnd) {
      // A temporary cursor works out the run's offset within the block. The run cannot cross the
      // block's end, so its remaining count is the whole run.
      const SVhdxDataCursor run(cursor.blockSize, runStart, cursor.buffer + (runStart - cursor.offset),
                                static_cast<std::uint32_t>(runEnd - runStart));
      if (runPresent)
        read_partition(m_partition, blockOffset + run.inBlockOffset, run.buffer, run.remaining, task);
      else
        read_parent(m_parent, run.offset, run.buffer, run.remaining, task);
    };
    // Pieces end at sector boundaries; equal neighbours form one run.
    for (std::uint64_t piece = (runStart / m_sectorSize + 1) * m_sectorSize; piece < end; piece += m_sectorSize) {
      const bool present = m_bitmapCache->IsSectorPresent(piece / m_sectorSize);
      if (present == runPresent) continue;
      readRun(piece);
      runStart = piece;
      runPresent = present;
    }
    // The loop reads a run only when the source changes, so the last run, or the only one, is
    // still open here.
    readRun(end);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read partially present block.", e);
  }
}

CBaseVhdxDataWriter::CBaseVhdxDataWriter(base::partition_ptr_t partition, block_allocator_ptr_t allocator,
                                         region::bat_ptr_t bat)
    : m_partition(std::move(partition)), m_allocator(std::move(allocator)), m_bat(std::move(bat)) {}

void CBaseVhdxDataWriter::Write(SVhdxDataCursor& cursor) {
  try {
    while (cursor.remaining > 0) {
      const std::uint64_t block = cursor.offset / cursor.blockSize;
      CVhdxBatEntry entry = m_bat->GetDataEntry(block);
      if (reads_as_zero(entry.GetState())) {
        // Only the part being written is examined. That is enough because the rest of the block
        // reads as zero in these states.
        if (is_zero(cursor.buffer, cursor.chunkLength)) {
          // Zero data needs no space: the whole block reads as zero already.
          if (entry.GetState() != region::kPayloadZero) entry.Set(region::kPayloadZero, 0);
          cursor.Advance(cursor.chunkLength);
          continue;
        }
        // The call updates entry in place, so the state check and the offset used below see the
        // new allocation.
        m_allocator->AllocateFullyPresentBlock(entry);
      }
      if (entry.GetState() != region::kPayloadFullyPresent) incorrect_block(block, entry.GetState());
      m_partition->Write(entry.GetOffset() + cursor.inBlockOffset, cursor.buffer, cursor.chunkLength);
      cursor.Advance(cursor.chunkLength);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data into base VHDX. %1", cursor.ToString(), e);
  }
}

CDiffVhdxDataWriter::CDiffVhdxDataWriter(std::uint32_t blockSize, std::uint32_t sectorSize,
                                         base::partition_ptr_t partition, parent_ptr_t parent,
                                         block_allocator_ptr_t allocator, region::bat_ptr_t bat,
                                         region::bitmap_cache_ptr_t bitmapCache)
    : m_blockSize(blockSize),
      m_sectorSize(sectorSize),
      m_partition(std::move(partition)),
      m_parent(std::move(parent)),
      m_allocator(std::move(allocator)),
      m_bat(std::move(bat)),
      m_bitmapCache(std::move(bitmapCache)) {
  if (m_sectorSize == 0 || !m_bitmapCache || !m_parent)
    throw exc::runtime_exc_t("CDiffVhdxDataWriter: Incorrect parameter <sector size, bitmap cache or parent>");
}

// Unlike the base writer, this one does not skip zero data: in a block that is not present,
// leaving it out would make the parent's bytes show instead of the zeroes.
void CDiffVhdxDataWriter::Write(SVhdxDataCursor& cursor) {
  try {
    while (cursor.remaining > 0) {
      const std::uint64_t block = cursor.offset / cursor.blockSize;
      CVhdxBatEntry entry = m_bat->GetDataEntry(block);
      // The allocator needs the exact range, since a part that reaches past the parent's end makes
      // the block fully present. After this call the state in entry is the new one, which picks
      // the path below.
      if (reads_as_zero(entry.GetState())) m_allocator->AllocateBlock(cursor.offset, cursor.chunkLength, entry);
      const std::uint32_t state = entry.GetState();
      if (state == region::kPayloadFullyPresent)
        m_partition->Write(entry.GetOffset() + cursor.inBlockOffset, cursor.buffer, cursor.chunkLength);
      else if (state == region::kPayloadPartiallyPresent)
        WritePartiallyPresent(cursor, entry.GetOffset());
      else
        incorrect_block(block, state);
      cursor.Advance(cursor.chunkLength);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data into difference VHDX. %1", cursor.ToString(), e);
  }
}

// Merges data into a sector that the request covers only in part. The bitmap speaks for whole
// sectors, so the bytes around the new data have to be stored as well before the sector can be
// marked present.
void CDiffVhdxDataWriter::WritePartialSector(SVhdxDataCursor& copy, std::uint64_t blockOffset) {
  const std::uint64_t sector = copy.offset / m_sectorSize;
  const std::uint32_t inSector = static_cast<std::uint32_t>(copy.offset % m_sectorSize);
  // Steps back to the start of the sector. At offset 1000 with 512-byte sectors, inSector is 488,
  // so in block 0 the sector starts 512 bytes into the block.
  const std::uint64_t at = blockOffset + (copy.inBlockOffset - inSector);
  std::vector<std::uint8_t> bytes(m_sectorSize);
  // The old content must come from wherever a read would find it now: the file if the bit is set,
  // otherwise the parent, with zeroes above the parent's size.
  if (m_bitmapCache->IsSectorPresent(sector))
    m_partition->Read(at, bytes.data(), m_sectorSize);
  else
    read_parent(m_parent, sector * m_sectorSize, bytes.data(), m_sectorSize, nullptr);
  const std::uint32_t count = std::min(copy.chunkLength, m_sectorSize - inSector);
  std::memcpy(bytes.data() + inSector, copy.buffer, count);
  m_partition->Write(at, bytes.data(), m_sectorSize);
  copy.Advance(count);
}

// Sets the bits for [firstSector, endSector) in the cached blocks, one chunk at a time. Nothing is
// written to the file here; the cache does that when it flushes or evicts the block.
void CDiffVhdxDataWriter::MarkPresent(std::uint64_t firstSector, std::uint64_t endSector) {
  for (std::uint64_t sector = firstSector; sector < endSector;) {
    const std::uint64_t chunk = sector / region::bat_layout::kSectorsPerBitmap;
    // Stops at the chunk's end, since the next sector's bit is in another bitmap block. For
    // sectors 8388600 to 8388615 the first round sets 8 bits in chunk 0 and the second 8 bits in
    // chunk 1.
    const std::uint64_t chunkEnd = std::min(endSector, (chunk + 1) * region::bat_layout::kSectorsPerBitmap);
    const region::bitmap_entry_ptr_t block = m_bitmapCache->GetBitmapBlock(chunk);
    for (; sector < chunkEnd; ++sector) {
      const std::uint64_t bit = sector % region::bat_layout::kSectorsPerBitmap;
      block->bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // No other cache lookup happens between fetching the block and this line. One could evict the
    // block while it still counts as unchanged, and the new bits would be lost.
    block->dirty = true;
  }
}

// Stores the data first and sets the bits last. Sectors that were absent keep reading from the
// parent until MarkPresent runs, so an error on the way does not expose sectors that were never
// completely written.
void CDiffVhdxDataWriter::WritePartiallyPresent(const SVhdxDataCursor& cursor, std::uint64_t blockOffset) {
  try {
    SVhdxDataCursor copy(cursor.blockSize, cursor.offset, cursor.buffer, cursor.chunkLength);
    if (copy.offset % m_sectorSize != 0) {
      WritePartialSector(copy, blockOffset);
      if (copy.offset % m_sectorSize != 0) throw exc::runtime_exc_t("Failed to write first sector of unaligned buffer.");
    }
    // Rounds down to full sectors, which need no merging because they are replaced entirely. With
    // 5000 bytes left and 512-byte sectors this is 4608, and the other 392 are merged into the
    // last sector.
    const std::uint32_t whole = copy.chunkLength / m_sectorSize * m_sectorSize;
    if (whole > 0) {
      m_partition->Write(blockOffset + copy.inBlockOffset, copy.buffer, whole);
      copy.Advance(whole);
    }
    if (copy.remaining > 0) {
      WritePartialSector(copy, blockOffset);
      if (copy.remaining > 0) throw exc::runtime_exc_t("Failed to write last sector of unaligned buffer.");
    }
    // Uses the last byte rather than the end, so a request ending on a sector boundary does not
    // mark the sector after it. Offset 1000 with 2000 bytes has its last byte at 2999 and marks
    // sectors 1 to 5. The length is at least 1, as the caller's loop stops when nothing remains.
    const std::uint64_t last = cursor.offset + cursor.chunkLength - 1;
    MarkPresent(cursor.offset / m_sectorSize, last / m_sectorSize + 1);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("Failed to write partially present block.", e);
    exc::rethrow_with_trace("Failed to write partially present block.", e);
  }
}

}  // namespace disklib::vhdx::data
