// SPDX-License-Identifier: GPL-3.0-or-later
// The dynamic unit taking the shape of a source disk: compaction of the
// file's tail, pre-allocation of a scheme's blocks and the resize that grows
// or shrinks the BAT and moves blocks out of its way.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "logging/channels.h"

namespace disklib::vhd::dyn {
namespace {

// One bit per 512-byte sector of the file, for the whole range a BAT entry
// can address.
constexpr std::uint64_t kMapSectors = 1ull << 32;
constexpr std::uint64_t kCopyChunk = 4u << 20;

std::string LayoutText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The map's bytes in pages made as marks reach them: a resize marks a few
// runs of the 512 MiB a whole map would take (one allocation and clearing of
// it per resize under memory checkers, and as much address space anywhere).
// A page that was never marked is free throughout.
class sector_map_t {
 public:
  sector_map_t() : m_pages(kMapSectors / 8 / kPageBytes) {}

  bool Test(std::uint64_t n) const { return (Byte(n / 8) >> (n % 8) & 1u) != 0; }
  void Take(std::uint64_t first, std::uint64_t count) {
    if (first > kMapSectors || count > kMapSectors - first)
      throw exc::runtime_exc_t("VHD: sectors [%1, %2) lie beyond the addressable range of a VHD.", first,
                               first + count);
    // Whole bytes at once: a damaged BAT may point many entries at one place.
    std::uint64_t n = first;
    const std::uint64_t end = first + count;
    for (; n < end && n % 8 != 0; ++n) TakeOne(n);
    for (std::uint64_t byte = n / 8; byte < end / 8;) {
      const std::uint64_t piece = std::min(end / 8 - byte, kPageBytes - byte % kPageBytes);
      std::memset(&MutableByte(byte), 0xFF, static_cast<std::size_t>(piece));
      byte += piece;
      n = byte * 8;
    }
    for (; n < end; ++n) TakeOne(n);
  }
  // The first start among first, first + step, ... whose count sectors are
  // all free. The search moves past every taken run at once and steps over
  // whole free or taken bytes, so that a map of many small gaps costs one
  // pass over its bytes. Nothing is ever freed: a search like the last one
  // starts where that one found room, so that a resize moving thousands of
  // blocks does not scan again, for every block, the runs the earlier ones
  // took.
  bool FindFree(std::uint64_t first, std::uint64_t step, std::uint64_t count, std::uint64_t& found) {
    if (m_lastFirst != first || m_lastStep != step || m_lastCount != count) {
      m_lastFirst = first;
      m_lastStep = step;
      m_lastCount = count;
      m_searchFrom = first;
    }
    for (std::uint64_t start = m_searchFrom; start + count <= kMapSectors;) {
      const std::uint64_t end = start + count;
      std::uint64_t n = start;
      while (n < end) {
        if (n % 8 == 0 && end - n >= 8 && Byte(n / 8) == 0) {
          n += 8;
          continue;
        }
        if (Test(n)) break;
        ++n;
      }
      if (n == end) {
        found = start;
        m_searchFrom = start;
        return true;
      }
      std::uint64_t past = n + 1;
      while (past < kMapSectors) {
        if (past % 8 == 0 && kMapSectors - past >= 8 && Byte(past / 8) == 0xFF) {
          past += 8;
          continue;
        }
        if (!Test(past)) break;
        ++past;
      }
      start = past <= first ? first : first + CeilDiv(past - first, step) * step;
    }
    return false;
  }

 private:
  static constexpr std::uint64_t kPageBytes = 65536;

  void TakeOne(std::uint64_t n) { MutableByte(n / 8) |= static_cast<std::uint8_t>(1u << (n % 8)); }
  std::uint8_t Byte(std::uint64_t byte) const {
    const std::uint8_t* page = m_pages[byte / kPageBytes].get();
    return page == nullptr ? 0 : page[byte % kPageBytes];
  }
  std::uint8_t& MutableByte(std::uint64_t byte) {
    auto& page = m_pages[byte / kPageBytes];
    if (!page) page = std::make_unique<std::uint8_t[]>(kPageBytes);
    return page[byte % kPageBytes];
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> m_pages;
  // The last search's terms; no start of it before m_searchFrom has room.
  std::uint64_t m_lastFirst = 0;
  std::uint64_t m_lastStep = 0;
  std::uint64_t m_lastCount = 0;
  std::uint64_t m_searchFrom = 0;
};

// Through `buffer`, made once for all the records a resize moves.
void CopyRecord(const filesys::filesys_object_ptr_t& file, std::uint64_t from, std::uint64_t to, std::uint64_t length,
                std::vector<std::uint8_t>& buffer) {
  if (buffer.empty()) buffer.resize(static_cast<std::size_t>(std::min(kCopyChunk, length)));
  // Old and new places may overlap: copy away from the side the data moves to.
  const bool backwards = to > from;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t part = std::min<std::uint64_t>(buffer.size(), length - done);
    const std::uint64_t at = backwards ? length - done - part : done;
    const auto n = static_cast<std::int32_t>(part);
    if (file->ReadAt(from + at, buffer.data(), n) != n)
      throw exc::runtime_exc_t("VHD: failed to read the block record at offset '%1'.", from + at);
    if (file->WriteAt(to + at, buffer.data(), n) != n)
      throw exc::runtime_exc_t("VHD: failed to write the block record at offset '%1'.", to + at);
    done += part;
  }
}

// Bytes a resize copies from one place of the file to another.
struct move_t {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t length;
};

const char* AlignmentText(std::uint32_t alignment) {
  switch (alignment) {
    case 0:
      return "not detected, 512b assumed";
    case 1:
      return "512b-aligned";
    case 2:
      return "4k-aligned";
    case 3:
      return "mixed";
    default:
      return "unknown";
  }
}

}  // namespace

void CDynVhdUnit::RequireSingleFile(const char* operation) const {
  if (m_extents.size() > 1)
    throw exc::runtime_exc_t("%1 is not supported for dynamic VHD with multiple extents", std::string(operation));
}

void CDynVhdUnit::ChangeFile(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception&) {
    // What the change wrote before it failed is the file's now; the unit
    // goes on from there, or not at all.
    WSynchronize guard(m_cacheLock);
    try {
      DropCache(false);
      Load();
    } catch (const std::exception& e) {
      m_unusable = exc::get_user_text(e);
      logging::channels::dsk().error_exc("VHD unit '%1' cannot read its state back from the file.", LayoutText(m_name),
                                         e);
    }
    throw;
  }
}

void CDynVhdUnit::ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) {
  try {
    if (target->spec.isFixed) throw exc::runtime_exc_t("Failed to change layout of the fixed disk to dynamic.");
    RequireUsable();
    RequireSingleFile("Layout change");
    if (target->spec.capacity > m_capacity)
      ResizeUnit(target->spec.capacity);
    else if (target->spec.capacity < m_capacity)
      logging::channels::dsk().warning("VHD: Disk truncation was not performed to prevent data loss (bug work-around)");
    const std::uint64_t footer = Compact();
    std::shared_ptr<CBatTab> copy;
    {
      WSynchronize guard(m_cacheLock);
      copy = m_bat->Clone();
    }
    std::uint64_t end = footer;
    if (CountBlocksToAllocate(target, footer, end, copy)) ExpandExtent(footer, end, copy);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to change layout of the dynamic disk '%1'.", GetFileText(), e);
  }
}

std::uint64_t CDynVhdUnit::Compact() {
  try {
    WSynchronize io(m_ioLock);
    RequireUsable();
    RequireSingleFile("Compaction");
    const auto& log = logging::channels::dsk();
    const std::uint64_t fileSize = m_file->GetSize();
    if (fileSize < kVhdFooterSize) throw exc::runtime_exc_t("VHD file of '%1' bytes holds no footer.", fileSize);
    const std::uint64_t current = fileSize - kVhdFooterSize;
    std::uint64_t end = 0;
    {
      WSynchronize guard(m_cacheLock);
      WriteBackPending();
      end = BlocksAreaEnd();
    }
    if (end == current) {
      log.info(util::str_format("VHD already compacted. Current footer pos: '%1'.", current));
      return current;
    }
    log.info(util::str_format("VHD file should be compacted. Current footer pos: '%1', new footer pos: '%2'.",
                              current, end));
    ChangeFile([&] {
      {
        // A file short of its footer gets one past its end: a failed write
        // of it leaves the file as it was.
        detail::footer_guard_t guard(*m_footer, m_file, std::nullopt, fileSize);
        detail::SaveFooter(*m_footer, m_file, end);
        guard.Disarm();
      }
      m_file->Resize(end + kVhdFooterSize);
      if (!m_extents.empty()) {
        m_extents[0]->length = end + kVhdFooterSize;
        m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
      }
      // The footer now sits where a reader looks for it.
      m_footerRepairPending = false;
    });
    log.info("VHD is compacted.");
    return end;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to compact VHD.", e);
  }
  return 0;
}

bool CDynVhdUnit::CountBlocksToAllocate(const std::shared_ptr<detail::vhd_scheme_t>& target, std::uint64_t start,
                                        std::uint64_t& end, const std::shared_ptr<CBatTab>& copy) {
  try {
    std::uint64_t position = start;
    std::uint64_t counted = 0;
    for (const auto& [first, count] : target->runs) {
      if (first >= copy->Size() || count > copy->Size() - first)
        throw exc::runtime_exc_t("Block ID '%1' exceeds the number of records in BAT table '%2'.",
                                 std::max<std::uint64_t>(first, copy->Size()), copy->Size());
      for (std::uint64_t block = first; block < first + count; ++block) {
        const auto index = static_cast<std::uint32_t>(block);
        if (copy->GetEntry(index) != kVhdUnallocated) continue;
        const std::uint64_t sector = CeilDiv(position, kVhdSectorSize);
        if (sector >= kVhdUnallocated)
          throw exc::runtime_exc_t("New block at offset '%1' cannot be addressed by the BAT.", sector * kVhdSectorSize);
        copy->SetEntry(index, static_cast<std::uint32_t>(sector));
        position = sector * kVhdSectorSize + m_bitmapSize + m_blockSize;
        ++counted;
      }
    }
    end = position;
    const auto& log = logging::channels::dsk();
    if (counted == 0) {
      log.info("All blocks for the specified extent already allocated.");
      return false;
    }
    log.info(util::str_format("It is required to allocate '%1' new blocks to replicate content of the VHD.", counted));
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to check whether VHD expand is required.", e);
  }
  return false;
}

void CDynVhdUnit::ExpandExtent(std::uint64_t oldFooter, std::uint64_t newFooter,
                               const std::shared_ptr<CBatTab>& copy) {
  try {
    WSynchronize io(m_ioLock);
    RequireUsable();
    RequireSingleFile("Expansion");
    logging::channels::dsk().info(
        util::str_format("Expanding extent from current footer pos '%1' to '%2'.", oldFooter, newFooter));
    WSynchronize guard(m_cacheLock);
    WriteBackPending();
    ChangeFile([&] {
      const std::uint64_t length = m_file->GetSize();
      detail::footer_guard_t tail(*m_footer, m_file, oldFooter, length);
      // The footer takes the new end before the old one is covered: cut at
      // any write, the file ends with a footer. The new records between
      // read as zeroes, so their bitmaps mark no sector present; the first
      // one's bitmap lies where the old footer was.
      detail::SaveFooter(*m_footer, m_file, newFooter);
      detail::ClearFooter(oldFooter, m_file);
      try {
        copy->Save(m_file, m_batOffset);
      } catch (const std::exception&) {
        // A table written in part may point at the new records: the file
        // keeps them unless the old table is back.
        try {
          m_bat->Save(m_file, m_batOffset);
        } catch (const std::exception& e) {
          tail.Disarm();
          logging::channels::dsk().error_exc("Failed to put the VHD's BAT back.", e);
        }
        throw;
      }
      tail.Disarm();
      m_bat = copy;
      m_bat->GetMaxAllocatedOffset(m_maxRecordOffset);
      if (!m_extents.empty()) {
        m_extents[0]->length = newFooter + kVhdFooterSize;
        m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
      }
    });
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to expand extent from current fin. footer position '%1' to '%2'.", oldFooter,
                          newFooter, e);
  }
}

void CDynVhdUnit::ResizeUnit(std::uint64_t newSize) {
  try {
    WSynchronize io(m_ioLock);
    RequireUsable();
    const std::uint64_t rounded = CeilDiv(newSize, m_blockSize) * m_blockSize;
    if (rounded == m_capacity) return;
    logging::channels::dsk().info(util::str_format(
        "VHD dyn. disk unit '%1' resize requested: oldSize = %2, newSize = %3", LayoutText(m_name), m_capacity, rounded));
    RequireSingleFile("Resize");
    ResizeLocked(rounded);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CDynVhdUnit::ResizeUnit: Failed to resize unit", e);
  }
}

void CDynVhdUnit::ResizeLocked(std::uint64_t rounded) {
  WSynchronize guard(m_cacheLock);
  // What writes left in memory reaches the file before anything moves: a
  // failure part-way reads the unit back from the file, and no cached block
  // keeps an old place.
  WriteBackPending();
  DropCache(false);
  ChangeFile([&] { ResizeFile(rounded); });
}

void CDynVhdUnit::ResizeFile(std::uint64_t rounded) {
  const auto& log = logging::channels::dsk();
  const std::uint32_t alignment = m_bat->DetectAlignment();
  log.info(util::str_format("VHD alignment detected: %1", std::string(AlignmentText(alignment))));
  const bool aligned4k = alignment == 2;
  const bool growing = rounded > m_capacity;

  const std::uint64_t newCount = rounded / m_blockSize;
  if (newCount >= kVhdUnallocated)
    throw exc::runtime_exc_t("Current disk size '%1' exceeds the capacity of BAT table '%2'.", rounded,
                             std::uint64_t{m_blockSize} * (kVhdUnallocated - 1ull));
  const std::uint64_t o = m_batOffset / kVhdSectorSize;
  const std::uint64_t oldTableSectors = CeilDiv(std::uint64_t{m_blockCount} * 4, kVhdSectorSize);
  std::uint64_t oldBatSectors = oldTableSectors;
  const std::uint64_t bitmapSectors = CeilDiv(m_blockSize, 2u << 20);
  const std::uint64_t recordSectors = bitmapSectors + m_sectorsPerBlock;

  // Entries past the capacity are no blocks of the disk: a shrink that
  // failed after its footers told the smaller capacity may have left them.
  const std::shared_ptr<CBatTab> bat =
      m_bat->Resized(static_cast<std::uint32_t>(newCount),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(newCount, CeilDiv(m_capacity, m_blockSize))));
  std::uint64_t newBatSectors = CeilDiv(newCount * 4, kVhdSectorSize);
  if (aligned4k) {
    oldBatSectors = CeilDiv(o + oldBatSectors, 8) * 8 - o;
    newBatSectors = CeilDiv(o + newBatSectors, 8) * 8 - o;
  }
  detail::vs_vhd_image_dyn_header_t header = *m_header;
  header.maxTableEntries = static_cast<std::uint32_t>(newCount);
  const std::uint64_t fileSize = m_file->GetSize();
  const std::uint64_t oldEnd = BlocksAreaEnd();

  // Moved records and locators go where nothing lies, not even their own
  // old places: until the new table and header are written, the file's own
  // point there, and a cut must find them whole. A smaller table takes no
  // room it did not have: nothing moves out of its way.
  sector_map_t map;
  map.Take(0, 3);
  map.Take(o, oldBatSectors);
  const auto inNewBat = [&](std::uint64_t first, std::uint64_t count) {
    return growing && first < o + newBatSectors && o < first + count;
  };
  std::vector<std::uint32_t> movingBlocks;
  for (std::uint32_t i = 0; i < bat->Size(); ++i) {
    const std::uint32_t e = bat->GetEntry(i);
    if (e == kVhdUnallocated) continue;
    map.Take(e, recordSectors);
    if (inNewBat(e, recordSectors)) movingBlocks.push_back(i);
  }
  std::vector<std::size_t> movingLocators;
  std::uint64_t locatorsEnd = 0;
  for (std::size_t i = 0; i < std::size(header.parentLocators); ++i) {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    if (!detail::LocatorSectors(header.parentLocators[i], fileSize, first, end)) continue;
    map.Take(first / kVhdSectorSize, (end - first) / kVhdSectorSize);
    locatorsEnd = std::max(locatorsEnd, end);
    if (inNewBat(first / kVhdSectorSize, (end - first) / kVhdSectorSize)) movingLocators.push_back(i);
  }
  map.Take(o, newBatSectors);
  const std::uint64_t recordBytes = recordSectors * kVhdSectorSize;
  std::vector<move_t> moves;
  for (const std::uint32_t i : movingBlocks) {
    const std::uint64_t e = bat->GetEntry(i);
    std::uint64_t at = 0;
    const bool found = aligned4k ? map.FindFree((8 - bitmapSectors % 8) % 8, 8, recordSectors, at)
                                 : map.FindFree(0, 1, recordSectors, at);
    if (!found || at >= kVhdUnallocated)
      throw exc::runtime_exc_t("VHD:AllocateBlockInMap: Failed to allocate space for a block, alignment = %1",
                               std::string(aligned4k ? "4k" : "512"));
    map.Take(at, recordSectors);
    log.info(util::str_format("Moving block '%1' from sector '%2' to sector '%3'.", i, e, at));
    bat->SetEntry(i, static_cast<std::uint32_t>(at));
    moves.push_back({e * kVhdSectorSize, at * kVhdSectorSize, recordBytes});
  }
  for (const std::size_t i : movingLocators) {
    detail::vs_vhd_parent_locator_t& locator = header.parentLocators[i];
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    detail::LocatorSectors(locator, fileSize, first, end);
    const std::uint64_t sectors = (end - first) / kVhdSectorSize;
    std::uint64_t at = 0;
    if (!map.FindFree(0, 1, sectors, at))
      throw exc::runtime_exc_t(
          "VHD: parent locator '%1' of '%2' finds no room out of the way of the larger BAT within what a VHD can "
          "address: merge the child into its parent before growing it.",
          std::string(locator.platformCode, 4), LayoutText(m_path));
    map.Take(at, sectors);
    log.info(util::str_format("Moving parent locator '%1' from sector '%2' to sector '%3'.",
                              std::string(locator.platformCode, 4), first / kVhdSectorSize, at));
    locator.platformDataOffset = at * kVhdSectorSize + (locator.platformDataOffset - first);
    moves.push_back({first, at * kVhdSectorSize, end - first});
    locatorsEnd = std::max(locatorsEnd, at * kVhdSectorSize + (end - first));
  }

  std::uint64_t maxRecord = 0;
  const bool any = bat->GetMaxAllocatedOffset(maxRecord);
  const std::uint64_t dataEnd =
      std::max({m_batOffset + newBatSectors * kVhdSectorSize,
                any ? maxRecord + bitmapSectors * kVhdSectorSize + m_blockSize : 0, locatorsEnd});

  const detail::vs_vhd_image_footer_t oldFooter = *m_footer;
  detail::vs_vhd_image_footer_t footer = oldFooter;
  detail::SetCurrentSize(footer, rounded);
  footer.originalSize = rounded;
  util::guid_t::create_new().to_bytes(footer.uniqueId, 16);

  // The slots past the new count read unallocated up to the end of the old
  // table's sectors, and of a larger table's area, out of whose way the
  // records moved: a reader that still counts the old entries finds no
  // block there. A smaller table's area may hold a record where the old one
  // was rounded up to 4 KiB.
  const std::uint64_t slots = std::max(oldTableSectors, growing ? newBatSectors : 0) * (kVhdSectorSize / 4);
  if (growing) {
    {
      // The last sector is the footer's place unless the file ends short of
      // it; a failure before the table is written puts that end back.
      std::optional<std::uint64_t> tailFooter;
      if (fileSize >= oldEnd + kVhdFooterSize) tailFooter = fileSize - kVhdFooterSize;
      detail::footer_guard_t tail(oldFooter, m_file, tailFooter, fileSize);
      // The footer goes where the data will end before anything covers the
      // old one: cut at any write, the file ends with a footer.
      if (dataEnd + kVhdFooterSize > fileSize) {
        detail::SaveFooter(oldFooter, m_file, dataEnd);
        m_file->Flush();
      }
      std::vector<std::uint8_t> copyBuffer;
      for (const move_t& move : moves) CopyRecord(m_file, move.from, move.to, move.length, copyBuffer);
      m_file->Flush();
      if (!movingLocators.empty()) {
        // The header names the locators' new places before the table covers
        // the old ones; it counts the old number of entries until then.
        detail::vs_vhd_image_dyn_header_t moved = *m_header;
        std::copy(std::begin(header.parentLocators), std::end(header.parentLocators), moved.parentLocators);
        try {
          detail::SaveDynHeader(moved, m_file, m_footer->dataOffset);
        } catch (const std::exception&) {
          try {
            detail::SaveDynHeader(*m_header, m_file, m_footer->dataOffset);
          } catch (const std::exception& e) {
            // The locators may be at their new places only.
            tail.Disarm();
            log.error_exc("Failed to put the VHD's dynamic header back.", e);
          }
          throw;
        }
        m_file->Flush();
      }
      tail.Disarm();
    }

    // The table holds the moved records' places before a header counts it
    // whole; the footers tell the larger capacity only after the header's
    // table holds it.
    bat->SaveWithUnallocatedSlots(m_file, m_batOffset, slots);
    detail::SaveDynHeader(header, m_file, m_footer->dataOffset);
    {
      // A failure puts the old footer back at both places.
      detail::footer_guard_t atStart(oldFooter, m_file, 0);
      detail::footer_guard_t atEnd(oldFooter, m_file, dataEnd);
      detail::SaveFooter(footer, m_file, 0);
      detail::SaveFooter(footer, m_file, dataEnd);
      if (m_file->GetSize() > dataEnd + kVhdFooterSize) m_file->Resize(dataEnd + kVhdFooterSize);
      atEnd.Disarm();
      atStart.Disarm();
    }
  } else {
    // Both footers tell the smaller capacity before the table drops a block
    // or the header counts fewer entries: until they do, a failure puts the
    // old ones back; from then on the file holds the smaller disk whole,
    // whatever the header counts, what the slots past its count hold and
    // how long the file is.
    const bool endFooter = fileSize >= oldEnd + kVhdFooterSize;
    const std::uint64_t last = endFooter ? fileSize - kVhdFooterSize : oldEnd;
    {
      detail::footer_guard_t atStart(oldFooter, m_file, 0);
      detail::footer_guard_t atEnd(oldFooter, m_file, endFooter ? std::optional<std::uint64_t>(last) : std::nullopt,
                                   fileSize);
      detail::SaveFooter(footer, m_file, 0);
      detail::SaveFooter(footer, m_file, last);
      m_file->Flush();
      atEnd.Disarm();
      atStart.Disarm();
    }
    bat->SaveWithUnallocatedSlots(m_file, m_batOffset, slots);
    detail::SaveDynHeader(header, m_file, m_footer->dataOffset);
    // The table no longer points behind the new end when the file is cut
    // there.
    m_file->Flush();
    if (last != dataEnd) {
      detail::SaveFooter(footer, m_file, dataEnd);
      m_file->Flush();
      m_file->Resize(dataEnd + kVhdFooterSize);
    }
    m_file->Flush();
  }

  *m_footer = footer;
  *m_header = header;
  m_bat = bat;
  m_batDirty = false;
  m_footerRepairPending = false;
  m_maxRecordOffset = any ? maxRecord : 0;
  m_locatorsEnd = locatorsEnd;
  m_capacity = rounded;
  m_blockCount = static_cast<std::uint32_t>(newCount);
  if (!m_extents.empty()) {
    m_extents[0]->length = dataEnd + kVhdFooterSize;
    m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
  }
}

}  // namespace disklib::vhd::dyn
