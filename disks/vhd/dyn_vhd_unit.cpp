// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/dyn_vhd_unit.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/hosted/sized_host_file.h"
#include "core/synch/stop_evt.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "disks/vhd/vhd_async_task.h"
#include "disks/vhd/vhd_coding.h"
#include "disks/vhd/vhd_unit_files.h"
#include "io/filesys/host_file_browser.h"
#include "io/filesys/host_file_object.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::vhd {
namespace {

// Opens a VHD file as the unit its footer's disk type asks for, serves reads and writes of dynamic
// and differencing images, and creates empty dynamic ones. Opening loads header, footer, parent
// paths and allocation table, then finds the extent files that hold the blocks. A read or write
// turns a disk offset into a block, looks the block up in the table, takes its sector bitmap from
// the cache and goes to the extent file. Changed bitmaps and table entries stay in memory until
// the write-back or the unit's destruction, while data, and the footer moved by a new block, go to
// the file at once.
constexpr std::uint64_t kMaxFileCall = 1u << 30;
// A parent locator holds one path: a Windows path is at most 32767 UTF-16 units.
constexpr std::uint32_t kMaxLocatorBytes = 65536;
// What the cache accounts for a block beside its bitmap.
constexpr std::uint64_t kCacheBlockOverhead = 56;

std::string Utf8(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// Compares the range with itself shifted by one byte: each byte must equal the next, so a zero
// first byte makes them all zero. For 4 bytes it compares bytes 0-2 with 1-3; for one byte the
// comparison has length 0 and the first byte decides.
bool AllZero(const std::uint8_t* bytes, std::uint64_t size) {
  if (size == 0) return true;
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(size - 1)) == 0;
}

}  // namespace

// The footer is read here just to choose the unit class. The dynamic unit reads it again in Load,
// where a missing terminal footer also schedules a repair.
vhd_unit_ptr_t OpenVhdUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path) {
  logging::channels::dsk().info(util::str_format("Opening VHD unit by full path: [%1].", Utf8(path)));
  filesys::filesys_object_ptr_t file = browser->OpenFileByFullPath(path);
  if (!file) throw exc::runtime_exc_t("Disk unit: \"%1\": can't open disk image", Utf8(path));
  std::uint32_t footerSize = 0;
  std::shared_ptr<detail::vs_vhd_image_footer_t> footer;
  try {
    footer = detail::LoadFooter(file, footerSize, false);
  } catch (const std::exception&) {
    // Falls back to the footer copy when the terminal footer cannot be read; if this load throws
    // as well, the exception goes to the caller.
    footer = detail::LoadFooter(file, footerSize, true);
  }
  if (footer->diskType == kVhdTypeFixed) return std::make_shared<fixed::CFixedVhdUnit>(browser, file, path);
  if (footer->diskType == kVhdTypeDynamic || footer->diskType == kVhdTypeDifferencing)
    return std::make_shared<dyn::CDynVhdUnit>(browser, file, path);
  throw exc::runtime_exc_t("Disk unit: \"%1\": disk image is not supported disk type", Utf8(path));
}

vhd_unit_ptr_t OpenVhdUnitByFullPath(const std::wstring& path) {
  const auto at = util::fs_find_last_separator(path);
  // A bare file name gets the current folder. The browser is still asked for the path as given,
  // not for the name within the folder.
  const std::wstring folder = at == std::wstring::npos ? L"." : path.substr(0, at);
  return OpenVhdUnit(std::make_shared<filesys::host_file_browser_t>(folder), path);
}

namespace dyn {

// filePosition counts from the start of the extent file, recordOffset from the start of the whole
// image; they differ in the second and later extents. The bitmap is kept in 32-bit words, rounded
// up: 512 bytes give 128 words.
CDynVhdBlock::CDynVhdBlock(std::uint64_t recordOffset, std::uint64_t filePosition,
                           filesys::filesys_object_ptr_t extentFile, std::uint32_t bitmapSize)
    : recordOffset(recordOffset),
      filePosition(filePosition),
      extentFile(std::move(extentFile)),
      bitmapSize(bitmapSize),
      bitmap((bitmapSize + 3) / 4, 0) {}

CDynVhdBlock::~CDynVhdBlock() {
  if (!dirty) return;
  // An exception leaving a destructor would end the process, so a failed write is logged here,
  // whereas Save throws it.
  try {
    if (extentFile->WriteAt(filePosition, bitmap.data(), static_cast<std::int32_t>(bitmapSize)) !=
        static_cast<std::int32_t>(bitmapSize))
      logging::channels::dsk().error("Dynamic unit: cleanup cache block: write operation error");
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("Dynamic unit: cleanup cache block: unexpected error", e);
  }
}

void CDynVhdBlock::Save() {
  if (!dirty) return;
  if (extentFile->WriteAt(filePosition, bitmap.data(), static_cast<std::int32_t>(bitmapSize)) !=
      static_cast<std::int32_t>(bitmapSize))
    throw exc::runtime_exc_t("Dynamic unit: cleanup cache block: write operation error");
  // Cleared after a complete write, so a failed Save leaves the block dirty and a later Save or
  // the destructor tries again.
  dirty = false;
}

// When Load fails, the constructor throws and the unit's destructor does not run, so nothing is
// written to a file that could not be loaded.
CDynVhdUnit::CDynVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                         const std::wstring& path)
    : m_browser(std::move(browser)),
      m_file(std::move(file)),
      m_name(detail::UnitName(path)),
      m_path(path),
      m_cacheLock(std::make_shared<synch::CCriticalSection>()),
      m_ioLock(std::make_shared<synch::CCriticalSection>()) {
  try {
    Load();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Dynamic disk unit: init: %1", exc::get_user_text(e), e);
  }
}

// Resets what it builds up, the extents above all since DiscoverExtents appends to them, so that
// it can run again on a unit already loaded. It leaves the block cache alone: bitmaps cached
// before a reload would still be handed out by GetBlock unless the caller drops them.
void CDynVhdUnit::Load() {
  m_footerRepairPending = false;
  m_parentAbsolutePath.clear();
  m_parentRelativePath.clear();
  m_extents.clear();
  m_header = detail::LoadDynHeader(m_file);
  m_blockCount = m_header->maxTableEntries;
  m_blockSize = m_header->blockSize;
  m_sectorsPerBlock = m_blockSize / kVhdSectorSize;
  // One bit per sector, rounded up to whole bytes and then to whole sectors. A 2 MiB block has
  // 4096 sectors, so 512 bytes; a 512 KiB block needs 128 bytes and still takes 512.
  m_bitmapSize = ((m_sectorsPerBlock + 7) / 8 + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
  std::uint32_t footerSize = 0;
  try {
    m_footer = detail::LoadFooter(m_file, footerSize, false);
  } catch (const std::exception& e) {
    logging::channels::dsk().warning_exc("Terminal footer is unavailble for file '%1'.", Utf8(m_name), e);
    m_footer = detail::LoadFooter(m_file, footerSize, true);
    // The next write-back, or the destructor, then writes the footer loaded from the copy to the
    // end of the image.
    m_footerRepairPending = true;
  }
  m_capacity = m_footer->currentSize;
  const std::uint64_t fileSize = m_file->GetSize();
  if (m_footer->diskType == kVhdTypeDifferencing) {
    // The name in the header is the starting value; an absolute-path locator found below replaces
    // it.
    m_parentAbsolutePath = detail::ParentUnicodeName(*m_header);
    for (const auto& locator : m_header->parentLocators) {
      // The platform code is four bytes without a terminator, hence memcmp here and the explicit
      // length in the messages. Locators with other codes are skipped.
      const bool absolute = std::memcmp(locator.platformCode, "W2ku", 4) == 0;
      const bool relative = std::memcmp(locator.platformCode, "W2ru", 4) == 0;
      if (!absolute && !relative) continue;
      const std::uint64_t length = locator.platformDataLength;
      // The offset is compared with the file size before the subtraction, so the difference cannot
      // wrap below zero. The length limit also bounds the buffer allocated from a number read out
      // of the file.
      if (length > kMaxLocatorBytes || locator.platformDataOffset > fileSize ||
          length > fileSize - locator.platformDataOffset)
        throw exc::runtime_exc_t("Parent locator '%1' of %2 bytes at offset '%3' lies outside the file ('%4').",
                                 std::string(locator.platformCode, 4), length,
                                 std::uint64_t{locator.platformDataOffset}, fileSize);
      std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
      if (length != 0 && m_file->ReadAt(locator.platformDataOffset, data.data(), static_cast<std::int32_t>(length)) !=
                             static_cast<std::int32_t>(length))
        throw exc::runtime_exc_t("Failed to read parent locator '%1' at offset '%2'.",
                                 std::string(locator.platformCode, 4), std::uint64_t{locator.platformDataOffset});
      (absolute ? m_parentAbsolutePath : m_parentRelativePath) = utf16le_bytes_to_wstr(data.data(), data.size());
    }
  }
  m_batOffset = m_header->tableOffset;
  m_bat = CBatTab::Load(m_file, m_batOffset, m_blockCount);
  // BlocksAreaEnd reads 0 as "no block allocated".
  m_maxRecordOffset = 0;
  m_bat->GetMaxAllocatedOffset(m_maxRecordOffset);
  m_locatorsEnd = 0;
  // Covers locators of every platform, not just the two read above, because a new block or footer
  // must not overwrite the data of one this code does not use.
  for (const auto& locator : m_header->parentLocators) {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    if (detail::LocatorSectors(locator, fileSize, first, end)) m_locatorsEnd = std::max(m_locatorsEnd, end);
  }
  m_type = m_footer->diskType;
  m_batDirty = false;
  WSynchronize guard(m_ioLock);
  DiscoverExtents();
}

CDynVhdUnit::~CDynVhdUnit() {
  // What it holds in memory no longer fits the file.
  if (!m_unusable.empty()) return;
  try {
    {
      // Releasing the cached blocks makes dirty ones write their bitmaps. This comes before the
      // table is saved, so that the table in the file does not point to a new record whose bitmap
      // still lacks the sectors written.
      WSynchronize guard(m_cacheLock);
      m_blockCache.clear();
      m_cacheBytes = 0;
    }
    if (!m_extents.empty() && m_batDirty) {
      m_bat->Save(m_extents.front()->file, m_batOffset);
      m_batDirty = false;
    }
    if (m_footerRepairPending) SaveTerminalFooter();
  } catch (const std::exception& e) {
    logging::channels::dsk().error(util::str_format("Dynamic disk unit: cleanup: error: \"%1\"", std::string(e.what())));
  }
}

// Opens as many extent files as the allocated blocks need. With 10 blocks allocated and 6 of them
// in the first file, further files are opened until their sizes cover the other 4 records.
void CDynVhdUnit::DiscoverExtents() {
  const std::uint64_t record = std::uint64_t{m_bitmapSize} + m_blockSize;
  const std::uint64_t firstSize = m_file->GetSize();
  const auto [allocated, inFirst] = m_bat->CountAllocated(m_blockCount, record, firstSize);
  const std::uint64_t needed = allocated * record;
  const std::uint64_t bytesInFirst = inFirst * record;
  std::wstring stem;
  if (!detail::CutAtLastDot(m_path, stem)) throw exc::runtime_exc_t("invalid disk image filename");
  std::uint64_t covered = 0;
  std::uint64_t start = 0;
  // The first pass takes place in all cases, so m_extents has at least one entry after a
  // successful load. When the first file holds no block, the break below ends the search there, as
  // the loop condition would otherwise stay true.
  for (std::uint32_t i = 0; (bytesInFirst == 0 || needed > covered) && i <= detail::kVhdMaxExtentIndex; ++i) {
    if (i == 0) {
      m_extents.push_back(std::make_shared<CVhdExtent>(m_file, m_name, firstSize, 0));
      covered = bytesInFirst;
      start = firstSize;
      if (bytesInFirst == 0) break;
      continue;
    }
    const std::wstring name = detail::ExtentFileName(stem, i);
    filesys::filesys_object_ptr_t file;
    try {
      file = m_browser->OpenFileByFullPath(name);
    } catch (const std::exception&) {
      // A browser that throws and one that returns null lead to the same error below, which names
      // the extent file.
      file = nullptr;
    }
    if (!file) throw exc::runtime_exc_t("disk image extent file \"%1\" not found", Utf8(name));
    const std::uint64_t size = file->GetSize();
    // An extent holds whole records, so a remainder of a footer's size marks a file that ends with
    // the terminal footer. With records of 2097664 bytes, three records and a footer leave 512.
    // Other remainders are refused.
    const std::uint64_t rest = size % record;
    std::uint64_t covers = size;
    if (rest == 511 || rest == 512) {
      std::uint32_t footerSize = 0;
      const auto footer = detail::LoadFooter(file, footerSize, false);
      // The identity part of the footer has to match the base file's, or the extent belongs to
      // another image.
      if (std::memcmp(footer.get(), m_footer.get(), kVhdFooterIdentityBytes) != 0)
        throw exc::runtime_exc_t("disk image extent file \"%1\" footer mismatches with base footer", Utf8(name));
      // The extent that carries the footer must reach at least to the end of the farthest record
      // in the table.
      if (allocated != 0 && start + size < m_maxRecordOffset + record)
        throw exc::runtime_exc_t("internal parsing error at disk image extent file \"%1\"", Utf8(name));
      covers = size - kVhdFooterSize;
    } else if (rest != 0) {
      throw exc::runtime_exc_t("disk image extent file \"%1\" has invalid size", Utf8(name));
    }
    // Extents follow one another in a single offset space: each starts where the previous file
    // ends. Table entries count through all the files, and AddCacheBlock subtracts the start
    // again.
    m_extents.push_back(std::make_shared<CVhdExtent>(file, detail::UnitName(name), size, start));
    covered += covers;
    start += size;
  }
}

std::shared_ptr<SVhdUnitInfo> CDynVhdUnit::GetUnitInfo() {
  auto info = std::make_shared<SVhdUnitInfo>();
  info->type = m_type;
  info->size = m_capacity;
  info->path = m_path;
  info->parentFileName = detail::UnitName(m_parentAbsolutePath);
  info->parentAbsolutePath = m_parentAbsolutePath;
  info->parentRelativePath = m_parentRelativePath;
  // Other types have no parent, so the id keeps its initial value.
  if (m_type == kVhdTypeDifferencing) info->parentUniqueId.from_bytes(m_header->parentUniqueId, 16);
  return info;
}

std::string CDynVhdUnit::Dump() {
  const std::string dashes(79, '-');
  std::string dotted;
  // Makes a line as wide as the dashes: one character and then 39 pairs, 79 in all.
  for (int i = 0; i < 40; ++i) dotted += i == 0 ? "-" : " -";
  std::ostringstream out;
  out << dashes << "\n Info\n" << dashes << "\n"
      << " Disk type                : Dynamic\n"
      << " Disk block size          : " << m_blockSize << "\n"
      << " Disk data block count    : " << m_blockCount << "\n"
      << " Disk logical sector size : 512\n"
      << detail::DumpFooter(*m_footer) << dashes << "\n Block Allocation Table (BAT) Region\n"
      << dotted << "\n Data blocks:\n" << dotted << "\n";
  WSynchronize guard(m_cacheLock);
  for (std::uint32_t i = 0; i < m_blockCount; ++i) {
    const std::uint32_t entry = (*m_bat)[i];
    const bool present = entry != kVhdUnallocated;
    // The fill character and number base stay set on the stream, so each row sets them again. The
    // presence text goes by the table entry alone, not by the block's sector bitmap.
    out << "   " << std::setw(8) << std::setfill(' ') << i << "  " << std::hex << std::setw(16) << std::setfill('0')
        << (present ? std::uint64_t{entry} * kVhdSectorSize : 0) << std::dec << "  "
        << (present ? "(fully present)" : "(not present)") << "\n";
  }
  return out.str();
}

SVhdSpec CDynVhdUnit::GetSpec() {
  SVhdSpec spec;
  spec.isFixed = false;
  // Rounds up to whole sectors: 1000 bytes become 1024.
  spec.capacity = (m_capacity + 511) / 512 * 512;
  spec.geometry.cylinders = m_footer->cylinders;
  spec.geometry.heads = m_footer->heads;
  spec.geometry.sectorsPerTrack = m_footer->sectorsPerTrack;
  spec.blockSize = m_blockSize;
  spec.id.from_bytes(m_footer->uniqueId, 16);
  spec.timeStamp = m_footer->timeStamp;
  return spec;
}

// The block must be allocated: for one that is not, the result is the unallocated marker times the
// sector size, neither 0 nor an error. The entry is widened before the multiplication because
// offsets pass 4 GiB.
std::uint64_t CDynVhdUnit::GetBlockOffset(std::uint32_t block) {
  WSynchronize guard(m_cacheLock);
  return std::uint64_t{m_bat->GetEntry(block)} * kVhdSectorSize;
}

std::uint64_t CDynVhdUnit::GetBlockDataOffset(std::uint32_t block) { return GetBlockOffset(block) + m_bitmapSize; }

// Table entries take 4 bytes each and the table fills whole sectors. At offset 1536 with 1000
// blocks, 4000 bytes round up to 4096 and the metadata ends at 5632.
std::uint64_t CDynVhdUnit::GetMetadataEnd() {
  return m_batOffset + (4ull * m_blockCount + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
}

std::uint64_t CDynVhdUnit::BlocksAreaEnd() const {
  // Parent locators' data may lie behind the blocks: the footer goes after it.
  if (m_maxRecordOffset != 0)
    return std::max<std::uint64_t>(m_maxRecordOffset + m_bitmapSize + m_blockSize, m_locatorsEnd);
  // Without a block the area ends with the table itself, so the first block lands right behind it
  // unless locator data reaches further.
  return std::max<std::uint64_t>(
      m_batOffset + (4ull * m_blockCount + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize, m_locatorsEnd);
}

// Looks up, allocates and caches under one lock, so two callers cannot give the same block two
// records or two bitmaps. The shared pointer returned keeps the bitmap alive, and DropCache(true)
// leaves it in the cache while it is held.
std::shared_ptr<CDynVhdBlock> CDynVhdUnit::GetBlock(std::uint32_t block, bool allocate) {
  WSynchronize guard(m_cacheLock);
  if (m_bat->GetEntry(block) == kVhdUnallocated) {
    if (!allocate) return nullptr;
    AllocateBlock(block);
  }
  const auto cached = m_blockCache.find(block);
  if (cached != m_blockCache.end()) return cached->second;
  return AddCacheBlock(block);
}

void CDynVhdUnit::DropCache(bool keepHeld) {
  for (auto it = m_blockCache.begin(); it != m_blockCache.end();) {
    // A block someone still works on stays, so that one index never has two
    // bitmaps in memory.
    if (keepHeld && it->second.use_count() > 1) {
      ++it;
      continue;
    }
    m_cacheBytes -= std::min<std::uint64_t>(m_cacheBytes, it->second->bitmapSize + kCacheBlockOverhead);
    // The cache's reference goes here; if it is the last one, a dirty bitmap writes itself back in
    // the block's destructor.
    it = m_blockCache.erase(it);
  }
}

std::shared_ptr<CDynVhdBlock> CDynVhdUnit::AddCacheBlock(std::uint32_t block) {
  // The limit is soft: once reached, all blocks nobody holds are dropped together, and held ones
  // may keep the total above it. With 512-byte bitmaps a block counts as 568 bytes, so 1847 cached
  // blocks reach the limit of 1048576.
  if (m_cacheBytes >= m_cacheLimit) DropCache(true);
  const std::uint64_t record = std::uint64_t{m_bat->GetEntry(block)} * kVhdSectorSize;
  const std::uint64_t recordEnd = record + m_bitmapSize + m_blockSize;
  std::shared_ptr<CVhdExtent> extent;
  // A record has to lie in one extent as a whole; bitmap and data are not split over two files.
  for (const auto& candidate : m_extents)
    if (candidate->start <= record && record < candidate->end && recordEnd <= candidate->end) {
      extent = candidate;
      break;
    }
  if (!extent) throw exc::runtime_exc_t("Dynamic unit: add cache block: extent didn't found");
  auto cached = std::make_shared<CDynVhdBlock>(record, record - extent->start, extent->file, m_bitmapSize);
  // The bitmap is read before the block enters the cache, so a failed read leaves no half-filled
  // entry behind.
  if (extent->file->ReadAt(cached->filePosition, cached->bitmap.data(), static_cast<std::int32_t>(m_bitmapSize)) !=
      static_cast<std::int32_t>(m_bitmapSize))
    throw exc::runtime_exc_t("Dynamic unit: init cache block: initialization failed");
  if (!m_blockCache.emplace(block, cached).second)
    throw exc::runtime_exc_t("Dynamic unit: add cache block: internal error");
  m_cacheBytes += m_bitmapSize + kCacheBlockOverhead;
  return cached;
}

// Appends a record where the terminal footer lies. Take 512 blocks of 2 MiB in a new image, table
// at 1536 and footer at 3584: the first record goes to 3584, its table entry becomes 7, the footer
// moves to 2101248 and the file grows to 2101760 bytes. Locator data behind the table can push the
// record further.
void CDynVhdUnit::AllocateBlock(std::uint32_t block) {
  try {
    if (block >= m_blockCount) throw exc::runtime_exc_t("input offset exceeds disk size");
    if (m_bat->GetEntry(block) != kVhdUnallocated) return;
    const std::shared_ptr<CVhdExtent> last = m_extents.back();
    const std::uint64_t fileSize = last->file->GetSize();
    const std::uint64_t footerAt = last->start + (fileSize >= kVhdFooterSize ? fileSize - kVhdFooterSize : 0);
    // A file cut short of its footer: the new block must not land on the
    // data of the last one.
    const std::uint64_t record = std::max(footerAt, BlocksAreaEnd());
    // An entry is a 32-bit sector number, so the record must start on a sector, and its number
    // must stay below the value that marks an unallocated block.
    if (record % kVhdSectorSize != 0 || record / kVhdSectorSize >= kVhdUnallocated)
      throw exc::runtime_exc_t("New block at offset '%1' cannot be addressed by the BAT.", record);
    const std::uint64_t position = record - last->start;
    const std::uint64_t newFooter = position + m_bitmapSize + m_blockSize;
    // A file that ends short of its footer's place (cut off, or torn by an
    // earlier write) has no footer to put back, only its end.
    std::optional<std::uint64_t> oldFooter;
    if (record == footerAt && fileSize >= kVhdFooterSize) oldFooter = fileSize - kVhdFooterSize;
    // Set up before the first write, so that a failure in the steps below unwinds through it;
    // Disarm comes once the unit's state matches the file.
    detail::footer_guard_t guard(*m_footer, last->file, oldFooter, fileSize);
    // The footer goes to the new end before the bitmap covers the old one:
    // cut at either write, the file still ends with a footer. The data lies
    // past the old end of the file, which reads as zeroes.
    detail::SaveFooter(*m_footer, last->file, newFooter);
    // The bitmap covers the old footer's place, whose leftover bytes would otherwise be read as
    // sectors present.
    const std::vector<std::uint8_t> zeroes(m_bitmapSize, 0);
    if (last->file->WriteAt(position, zeroes.data(), static_cast<std::int32_t>(m_bitmapSize)) !=
        static_cast<std::int32_t>(m_bitmapSize))
      throw exc::runtime_exc_t("unexpected write error");
    // Memory changes after both writes have succeeded, so a failure leaves the block unallocated
    // here. The table itself reaches the file with the write-back.
    m_bat->SetEntry(block, static_cast<std::uint32_t>(record / kVhdSectorSize));
    m_batDirty = true;
    m_maxRecordOffset = record;
    // The extent's range has to grow with the file, or AddCacheBlock would find no extent for the
    // new record.
    last->length = newFooter + kVhdFooterSize;
    last->end = last->start + last->length;
    guard.Disarm();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Dynamic unit: add image block: %1", exc::get_user_text(e), e);
  }
}

// Fills the sectors whose mask bit is still clear and sets the bits of those it supplies. A
// differencing unit leaves bits clear for sectors it does not hold, so the caller can ask the
// parent with the same mask. The result counts the bytes supplied, which may be fewer than asked
// for.
std::uint32_t CDynVhdUnit::ReadImpl(std::uint64_t offset, void* buffer, std::uint32_t size,
                                    detail::vs_unit_vhd_io_t* mask, const std::shared_ptr<CVhdDiskAsyncIoTask>& task) {
  {
    WSynchronize guard(m_cacheLock);
    RequireUsable();
  }
  if (mask == nullptr) throw exc::runtime_exc_t("Dynamic disk unit: \"%1\": a read needs a sector mask.", Utf8(m_path));
  if (offset >= m_capacity) return 0;
  if (offset % kVhdSectorSize != 0)
    throw exc::runtime_exc_t("Dynamic disk unit: \"%1\": read offset '%2' is not sector aligned.", Utf8(m_path), offset);
  const std::uint64_t available = std::min<std::uint64_t>(size, m_capacity - offset);
  // Rounded up so that a partial last sector counts: 700 bytes make 2 sectors, and the copy is
  // later cut at byte 700.
  const auto sectors = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(mask->Count(), (available + kVhdSectorSize - 1) / kVhdSectorSize));
  const std::uint64_t firstDiskSector = offset / kVhdSectorSize;
  const bool differencing = m_type == kVhdTypeDifferencing;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t total = 0;
  struct run_t {
    bool data;
    std::uint32_t first;
    std::uint32_t end;
  };
  std::vector<run_t> runs;
  for (std::uint32_t s = 0; s < sectors;) {
    const std::uint64_t diskSector = firstDiskSector + s;
    const auto block = static_cast<std::uint32_t>(diskSector / m_sectorsPerBlock);
    const auto inBlock = static_cast<std::uint32_t>(diskSector % m_sectorsPerBlock);
    // Stops at the block's end, since the next block may lie elsewhere or be missing. With 4096
    // sectors per block, 10 sectors from sector 4090 are handled as 6 and then 4.
    const std::uint32_t count = std::min(sectors - s, m_sectorsPerBlock - inBlock);
    const std::shared_ptr<CDynVhdBlock> cached = GetBlock(block, false);
    if (!cached && differencing) {
      s += count;
      continue;
    }
    runs.clear();
    {
      // Writes change bitmaps under this lock. Runs are collected under it and the file is read
      // after it is released.
      WSynchronize guard(m_cacheLock);
      for (std::uint32_t k = 0; k < count; ++k) {
        if (mask->IsSet(s + k)) continue;
        const bool data = cached && cached->IsPresent(inBlock + k);
        if (!data && differencing) continue;
        // Neighbouring sectors of the same kind join into one run, so one file call serves them.
        // In a dynamic unit, sectors present, present, absent, present make three runs. Run bounds
        // count from the start of the request, not of the block.
        if (!runs.empty() && runs.back().data == data && runs.back().end == s + k)
          ++runs.back().end;
        else
          runs.push_back({data, s + k, s + k + 1});
        // Set while the runs are planned, before data is read; after an exception the mask does
        // not tell which sectors arrived.
        mask->Set(s + k);
      }
    }
    for (const run_t& run : runs) {
      const std::uint64_t from = std::uint64_t{run.first} * kVhdSectorSize;
      const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{run.end} * kVhdSectorSize, available);
      if (!run.data) {
        std::memset(out + from, 0, static_cast<std::size_t>(to - from));
        total += to - from;
        continue;
      }
      // The data follows the bitmap in the record. Subtracting s turns the run's position in the
      // request into one relative to this block's part of it.
      const std::uint64_t filePosition =
          cached->filePosition + m_bitmapSize + std::uint64_t{inBlock + (run.first - s)} * kVhdSectorSize;
      for (std::uint64_t at = from; at < to;) {
        // File calls take a signed 32-bit length, so longer runs are split into pieces of at most
        // 1 GiB.
        const auto length = static_cast<std::int32_t>(std::min(kMaxFileCall, to - at));
        const std::uint64_t position = filePosition + (at - from);
        if (task) {
          auto adaptor =
              std::make_shared<CVhdDiskAsyncIoTaskAdaptor>(task, position, static_cast<std::uint64_t>(length), at);
          // The part is added to the task before its read starts, so the task knows of it when the
          // completion arrives.
          task->AddPart(position, adaptor);
          cached->extentFile->ReadAsync(position, out + at, length, adaptor);
        } else {
          WSynchronize guard(m_ioLock);
          if (cached->extentFile->ReadAt(position, out + at, length) != length)
            throw exc::runtime_exc_t("dynamic unit: unexpected error at read operation");
        }
        at += static_cast<std::uint64_t>(length);
        total += static_cast<std::uint64_t>(length);
      }
    }
    s += count;
  }
  return static_cast<std::uint32_t>(total);
}

std::uint32_t CDynVhdUnit::Read(std::uint64_t offset, void* buffer, std::uint32_t size,
                                detail::vs_unit_vhd_io_t* mask) {
  return ReadImpl(offset, buffer, size, mask, nullptr);
}

// The count returned includes parts still being read, so the buffer has to outlive the task.
// Sectors that read as zeroes are filled in before the return.
std::uint32_t CDynVhdUnit::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                     detail::vs_unit_vhd_io_t* mask,
                                     const std::shared_ptr<CVhdDiskAsyncIoTask>& task) {
  return ReadImpl(offset, buffer, size, mask, task);
}

std::uint32_t CDynVhdUnit::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  WSynchronize io(m_ioLock);
  RequireUsable();
  if (offset >= m_capacity) return 0;
  // Cut at the capacity first; the sector check then applies to what is left, and the shorter
  // length is returned.
  const std::uint64_t length = std::min<std::uint64_t>(size, m_capacity - offset);
  // A partial sector cannot be marked present without the rest of it.
  if (offset % kVhdSectorSize != 0 || length % kVhdSectorSize != 0)
    throw exc::runtime_exc_t("Dynamic disk unit: \"%1\": a write of '%2' bytes at '%3' is not whole sectors.",
                             Utf8(m_path), length, offset);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    const auto block = static_cast<std::uint32_t>(at / m_blockSize);
    const std::uint64_t inBlock = at % m_blockSize;
    // One pass stays within one block: 1 MiB written at 1.5 MiB into 2 MiB blocks gives 512 KiB to
    // block 0 and 512 KiB to block 1.
    const std::uint64_t chunk = std::min<std::uint64_t>(length - done, m_blockSize - inBlock);
    bool allocated = false;
    {
      WSynchronize guard(m_cacheLock);
      allocated = m_bat->GetEntry(block) != kVhdUnallocated;
    }
    // A missing block reads as zeroes in an unchained unit, so zeroes need no record. In a chained
    // unit they must be stored, or the parent's data would show through.
    if (!allocated && !m_chained && AllZero(in + done, chunk)) {
      done += chunk;
      continue;
    }
    const std::shared_ptr<CDynVhdBlock> cached = GetBlock(block, true);
    if (!cached) throw exc::runtime_exc_t("dynamic unit: unexpected error at write operation");
    const std::uint64_t position = cached->filePosition + m_bitmapSize + inBlock;
    for (std::uint64_t part = 0; part < chunk;) {
      const auto n = static_cast<std::int32_t>(std::min(kMaxFileCall, chunk - part));
      if (cached->extentFile->WriteAt(position + part, in + done + part, n) != n)
        throw exc::runtime_exc_t("dynamic unit: failed to write data into the file");
      part += static_cast<std::uint64_t>(n);
    }
    {
      // The sectors are marked after their data is written: if the write throws, new sectors stay
      // absent and are not read as data. The bits change in memory and the dirty flag leaves them
      // to the write-back.
      WSynchronize guard(m_cacheLock);
      const auto first = static_cast<std::uint32_t>(inBlock / kVhdSectorSize);
      const auto count = static_cast<std::uint32_t>(chunk / kVhdSectorSize);
      for (std::uint32_t k = 0; k < count; ++k) cached->SetPresent(first + k);
      cached->dirty = true;
    }
    done += chunk;
  }
  // Includes zero chunks that were skipped, since for the caller they are written.
  return static_cast<std::uint32_t>(length);
}

// Works in whole blocks taken from the table, without looking at sector bitmaps. The last block is
// passed at full size even when the capacity ends inside it.
void CDynVhdUnit::MarkAllocated(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) {
  WSynchronize guard(m_cacheLock);
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < m_blockCount; ++i)
    if ((*m_bat)[i] != kVhdUnallocated) matrix->MarkChanged(std::uint64_t{i} * m_blockSize, m_blockSize, end);
}

// Bitmaps go before the table: until the table is written, a new record is not referenced from the
// file. Each dirty flag is cleared after its own save, so a failure leaves the rest pending for
// the next attempt. The table lies in the first extent.
void CDynVhdUnit::WriteBackPending() {
  for (const auto& [index, cached] : m_blockCache) cached->Save();
  if (m_batDirty && !m_extents.empty()) {
    m_bat->Save(m_extents.front()->file, m_batOffset);
    m_batDirty = false;
  }
}

// The caller holds ioLock. Flushing comes last, so that it takes in the bitmaps, the table and a
// repaired footer in each extent.
void CDynVhdUnit::WriteBackLocked() {
  {
    WSynchronize guard(m_cacheLock);
    WriteBackPending();
  }
  if (m_footerRepairPending) SaveTerminalFooter();
  for (const auto& extent : m_extents) extent->file->Flush();
}

void CDynVhdUnit::RequireUsable() const {
  if (!m_unusable.empty())
    throw exc::runtime_exc_t(
        "Dynamic disk unit: \"%1\": the unit could not read its state back from the file after a failed change of "
        "its layout (%2); open the file again to go on with it.",
        Utf8(m_path), m_unusable);
}

void CDynVhdUnit::WriteBack() {
  try {
    WSynchronize io(m_ioLock);
    RequireUsable();
    WriteBackLocked();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to write back VHD unit '%1'.", Utf8(m_name), e);
  }
}

void CDynVhdUnit::SaveTerminalFooter() {
  try {
    // WriteBack already holds this lock when it gets here, so it must let the same thread in
    // again. The destructor calls without it.
    WSynchronize io(m_ioLock);
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Saving/repairing terminal footer for unit '%1'.", Utf8(m_name)));
    // During shutdown the repair is refused by an exception and stays pending.
    if (synch::get_app_shutdown_stop_evt()->IsSignalled())
      throw exc::runtime_exc_t("Application shutdown flag is switched on.");
    const std::shared_ptr<CVhdExtent> last = m_extents.back();
    const std::uint64_t end = BlocksAreaEnd();
    const std::uint64_t size = last->start + last->file->GetSize();
    logging::channels::dsk().info(util::str_format("Blocks area EOF: '%1'. File size: '%2'.", end, size));
    // A file that ends inside its last record lacks data; a footer written there would make it
    // look complete.
    if (size < end)
      throw exc::runtime_exc_t(
          "Dynamic VHD is corrupted: size of the file '%1' is less than the size of area required to store data "
          "blocks ('%2').",
          size, end);
    // A file with room to spare keeps its length and gets the footer in its last 512 bytes;
    // otherwise the footer goes right behind the blocks area. With the area ending at 4096, a size
    // of 4096 or 4608 gives 4096, and 8192 gives 7680.
    const std::uint64_t at = size > end + kVhdFooterSize ? size - kVhdFooterSize : end;
    // Checked before the subtraction below, which would wrap for an offset in an earlier extent.
    if (at < last->start) throw exc::runtime_exc_t("Terminal footer at '%1' lies before the last extent file.", at);
    logging::channels::dsk().info(util::str_format("Saving footer at offset '%1'.", at));
    {
      // Past the file's end, a failed write of it leaves the file as it was.
      detail::footer_guard_t guard(*m_footer, last->file, std::nullopt, last->file->GetSize());
      detail::SaveFooter(*m_footer, last->file, at - last->start);
      guard.Disarm();
    }
    m_footerRepairPending = false;
    scope.finish_with_message(util::str_format("Terminal footer has been repaired. Unit: '%1'.", Utf8(m_name)));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to save terminal footer. Unit: '%1'.", Utf8(m_name), e);
  }
}

void CreateDynamicVhd(const std::wstring& path, const SVhdSpec& spec) {
  try {
    const std::uint64_t capacity = (spec.capacity + 511) / 512 * 512;
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Creating new dynamic VHD ('%1'). Capacity: '%2'.", Utf8(path), capacity));
    detail::ValidateBlockSize(spec.blockSize);
    // A last partial block still needs a table entry, hence the rounding up.
    const std::uint64_t blocks = (capacity + spec.blockSize - 1) / spec.blockSize;
    if (blocks >= kVhdUnallocated)
      throw exc::runtime_exc_t("Current disk size '%1' exceeds the capacity of BAT table '%2'.", capacity,
                               spec.blockSize * (kVhdUnallocated - 1ull));
    std::uint8_t id[16];
    spec.id.to_bytes(id, 16);
    // The geometry is packed into one 32-bit number: 1024 cylinders, 16 heads and 63 sectors give
    // 0x0400103F.
    const auto footer = detail::MakeDynamicFooter(
        capacity,
        std::uint32_t{spec.geometry.cylinders} << 16 | std::uint32_t{spec.geometry.heads} << 8 |
            spec.geometry.sectorsPerTrack,
        id, spec.timeStamp, kVhdFooterSize);
    const auto header = MakeDynHeader(static_cast<std::uint32_t>(spec.blockSize), 1536, static_cast<std::uint32_t>(blocks));
    CBatTab bat(static_cast<std::uint32_t>(blocks));
    // Entries have to hold the unallocated marker; a zero would count as a record at offset 0.
    bat.ResetAll();
    const std::uint64_t batBytes = (blocks * 4 + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
    // The 2048 bytes are the footer copy (512), the header (1024) and the terminal footer (512).
    // For 1 GiB in 2 MiB blocks the table takes 2048 bytes, so the file has 4096 and its terminal
    // footer starts at 3584.
    const std::uint64_t fileSize = batBytes + 2048;
    logging::channels::dsk().info(util::str_format("VHD image size: '%1'.", fileSize));
    auto file = std::make_shared<filesys::host_file_object_t>(path, hosted::CreateSizedHostFile(path, fileSize), true);
    detail::SaveFooter(*footer, file, 0);
    detail::SaveDynHeader(*header, file, kVhdFooterSize);
    bat.Save(file, 1536);
    detail::SaveFooter(*footer, file, 1536 + batBytes);
    file->Flush();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create new dynamic VHD ('%1').", Utf8(path), e);
  }
}

}  // namespace dyn
}  // namespace disklib::vhd
