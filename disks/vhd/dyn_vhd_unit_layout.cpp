// SPDX-License-Identifier: GPL-3.0-or-later
// The dynamic unit taking the shape of a source disk: compaction of the
// file's tail, pre-allocation of a scheme's blocks and the resize that grows
// or shrinks the BAT and moves blocks out of its way.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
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
// A fill repeats one small buffer: shrinking a table of a million entries
// fills megabytes of its old slots.
constexpr std::uint64_t kFillChunk = 64u << 10;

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
  void SetBit(std::uint64_t n, bool value) {
    if (value) {
      MutableByte(n / 8) |= static_cast<std::uint8_t>(1u << (n % 8));
    } else if (Page(n / 8) != nullptr) {
      MutableByte(n / 8) &= static_cast<std::uint8_t>(~(1u << (n % 8)));
    }
  }
  void Mark(std::uint64_t first, std::uint64_t count, bool value) {
    if (first > kMapSectors || count > kMapSectors - first)
      throw exc::runtime_exc_t("VHD: sectors [%1, %2) lie beyond the addressable range of a VHD.", first,
                               first + count);
    // Whole bytes at once: a damaged BAT may point many entries at one place.
    std::uint64_t n = first;
    const std::uint64_t end = first + count;
    std::uint64_t taken = 0;
    if (!value && FirstWith(first, end, true, taken)) m_freed.emplace_back(taken, end);
    for (; n < end && n % 8 != 0; ++n) SetBit(n, value);
    for (std::uint64_t byte = n / 8; byte < end / 8;) {
      const std::uint64_t piece = std::min(end / 8 - byte, kPageBytes - byte % kPageBytes);
      if (value || Page(byte) != nullptr)
        std::memset(&MutableByte(byte), value ? 0xFF : 0, static_cast<std::size_t>(piece));
      byte += piece;
      n = byte * 8;
    }
    for (; n < end; ++n) SetBit(n, value);
  }
  // The first start among first, first + step, ... whose count sectors are
  // all free. The search moves past every taken run at once and steps over
  // whole free or taken bytes, so that a map of many small gaps costs one
  // pass over its bytes. A search like the last one starts where that one
  // found room, or before it only as far as sectors freed since allow: a
  // resize moving thousands of blocks would scan again, for every block,
  // the runs the earlier ones took.
  bool FindFree(std::uint64_t first, std::uint64_t step, std::uint64_t count, std::uint64_t& found) {
    if (m_lastFirst != first || m_lastStep != step || m_lastCount != count) {
      m_lastFirst = first;
      m_lastStep = step;
      m_lastCount = count;
      m_searchFrom = first;
    }
    for (const auto& [freedFirst, freedEnd] : m_freed) {
      // A run free only now holds one of the sectors freed and still free.
      std::uint64_t f = 0;
      if (FirstWith(freedFirst, freedEnd, false, f))
        m_searchFrom = std::min(m_searchFrom, std::max(first, f + 1 >= count ? f + 1 - count : 0));
    }
    m_freed.clear();
    const std::uint64_t from = m_searchFrom > first ? first + CeilDiv(m_searchFrom - first, step) * step : first;
    for (std::uint64_t start = from; start + count <= kMapSectors;) {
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

  const std::uint8_t* Page(std::uint64_t byte) const { return m_pages[byte / kPageBytes].get(); }
  std::uint8_t Byte(std::uint64_t byte) const {
    const std::uint8_t* page = Page(byte);
    return page == nullptr ? 0 : page[byte % kPageBytes];
  }
  std::uint8_t& MutableByte(std::uint64_t byte) {
    auto& page = m_pages[byte / kPageBytes];
    if (!page) page = std::make_unique<std::uint8_t[]>(kPageBytes);
    return page[byte % kPageBytes];
  }

  // The first sector of [from, end) whose bit is `value`, stepping over
  // whole bytes of the other.
  bool FirstWith(std::uint64_t from, std::uint64_t end, bool value, std::uint64_t& at) const {
    const std::uint8_t other = value ? 0 : 0xFF;
    for (std::uint64_t n = from; n < end;) {
      if (n % 8 == 0 && end - n >= 8 && Byte(n / 8) == other) {
        n += 8;
        continue;
      }
      if (Test(n) == value) {
        at = n;
        return true;
      }
      ++n;
    }
    return false;
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> m_pages;
  // The last search's terms; no start of it before m_searchFrom had room.
  std::uint64_t m_lastFirst = 0;
  std::uint64_t m_lastStep = 0;
  std::uint64_t m_lastCount = 0;
  std::uint64_t m_searchFrom = 0;
  // Runs freed since then, from their first sector that was taken.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_freed;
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

void WriteFill(const filesys::filesys_object_ptr_t& file, std::uint64_t offset, std::uint64_t length,
               std::uint8_t value) {
  if (length == 0) return;
  const std::vector<std::uint8_t> fill(static_cast<std::size_t>(std::min(kFillChunk, length)), value);
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(fill.size(), length - done));
    if (file->WriteAt(offset + done, fill.data(), n) != n)
      throw exc::runtime_exc_t("VHD: failed to write at offset '%1'.", offset + done);
    done += static_cast<std::uint64_t>(n);
  }
}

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

void CDynVhdUnit::ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) {
  try {
    if (target->spec.isFixed) throw exc::runtime_exc_t("Failed to change layout of the fixed disk to dynamic.");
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
    if (CountBlocksToAllocate(target, footer, end, copy)) {
      ExpandExtent(footer, end, copy);
      WSynchronize io(m_ioLock);
      WSynchronize guard(m_cacheLock);
      m_bat = copy;
      m_bat->GetMaxAllocatedOffset(m_maxRecordOffset);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to change layout of the dynamic disk '%1'.", GetFileText(), e);
  }
}

std::uint64_t CDynVhdUnit::Compact() {
  try {
    WSynchronize io(m_ioLock);
    RequireSingleFile("Compaction");
    const auto& log = logging::channels::dsk();
    const std::uint64_t fileSize = m_file->GetSize();
    if (fileSize < kVhdFooterSize) throw exc::runtime_exc_t("VHD file of '%1' bytes holds no footer.", fileSize);
    const std::uint64_t current = fileSize - kVhdFooterSize;
    std::uint64_t end = 0;
    {
      WSynchronize guard(m_cacheLock);
      end = BlocksAreaEnd();
    }
    if (end == current) {
      log.info(util::str_format("VHD already compacted. Current footer pos: '%1'.", current));
      return current;
    }
    log.info(util::str_format("VHD file should be compacted. Current footer pos: '%1', new footer pos: '%2'.",
                              current, end));
    detail::SaveFooter(*m_footer, m_file, end);
    m_file->Resize(end + kVhdFooterSize);
    if (!m_extents.empty()) {
      m_extents[0]->length = end + kVhdFooterSize;
      m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
    }
    // The footer now sits where a reader looks for it.
    m_footerRepairPending = false;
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
    RequireSingleFile("Expansion");
    logging::channels::dsk().info(
        util::str_format("Expanding extent from current footer pos '%1' to '%2'.", oldFooter, newFooter));
    detail::footer_guard_t guard(*m_footer, m_file, oldFooter);
    m_file->Resize(newFooter + kVhdFooterSize);
    detail::ClearFooter(oldFooter, m_file);
    copy->Save(m_file, m_batOffset);
    detail::SaveFooter(*m_footer, m_file, newFooter);
    guard.Disarm();
    if (!m_extents.empty()) {
      m_extents[0]->length = newFooter + kVhdFooterSize;
      m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to expand extent from current fin. footer position '%1' to '%2'.", oldFooter,
                          newFooter, e);
  }
}

void CDynVhdUnit::ResizeUnit(std::uint64_t newSize) {
  try {
    WSynchronize io(m_ioLock);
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
  const auto& log = logging::channels::dsk();
  WSynchronize guard(m_cacheLock);
  // Bitmaps held in memory go to their records before the records move, and
  // no cached block keeps an old place afterwards.
  for (const auto& [index, cached] : m_blockCache) cached->Save();
  DropCache(false);

  const std::uint32_t alignment = m_bat->DetectAlignment();
  log.info(util::str_format("VHD alignment detected: %1", std::string(AlignmentText(alignment))));
  const bool aligned4k = alignment == 2;

  const std::uint64_t newCount = rounded / m_blockSize;
  if (newCount >= kVhdUnallocated)
    throw exc::runtime_exc_t("Current disk size '%1' exceeds the capacity of BAT table '%2'.", rounded,
                             std::uint64_t{m_blockSize} * (kVhdUnallocated - 1ull));
  const std::uint64_t o = m_batOffset / kVhdSectorSize;
  std::uint64_t oldBatSectors = CeilDiv(std::uint64_t{m_blockCount} * 4, kVhdSectorSize);
  const std::uint64_t bitmapSectors = CeilDiv(m_blockSize, 2u << 20);
  const std::uint64_t recordSectors = bitmapSectors + m_sectorsPerBlock;

  const std::shared_ptr<CBatTab> bat = m_bat->Resized(static_cast<std::uint32_t>(newCount));
  std::uint64_t newBatSectors = CeilDiv(newCount * 4, kVhdSectorSize);
  if (aligned4k) {
    oldBatSectors = CeilDiv(o + oldBatSectors, 8) * 8 - o;
    newBatSectors = CeilDiv(o + newBatSectors, 8) * 8 - o;
  }

  sector_map_t map;
  map.Mark(0, 3, true);
  map.Mark(o, oldBatSectors, true);
  std::vector<std::uint32_t> moving;
  for (std::uint32_t i = 0; i < bat->Size(); ++i) {
    const std::uint32_t e = bat->GetEntry(i);
    if (e == kVhdUnallocated) continue;
    map.Mark(e, recordSectors, true);
    if (e < o + newBatSectors && o < e + recordSectors) moving.push_back(i);
  }
  const std::uint64_t recordBytes = recordSectors * kVhdSectorSize;
  std::vector<std::uint8_t> copyBuffer;
  for (const std::uint32_t i : moving) {
    const std::uint64_t e = bat->GetEntry(i);
    map.Mark(e, recordSectors, false);
    map.Mark(o, newBatSectors, true);
    std::uint64_t at = 0;
    const bool found = aligned4k ? map.FindFree((8 - bitmapSectors % 8) % 8, 8, recordSectors, at)
                                 : map.FindFree(0, 1, recordSectors, at);
    if (!found || at >= kVhdUnallocated)
      throw exc::runtime_exc_t("VHD:AllocateBlockInMap: Failed to allocate space for a block, alignment = %1",
                               std::string(aligned4k ? "4k" : "512"));
    map.Mark(at, recordSectors, true);
    log.info(util::str_format("Moving block '%1' from sector '%2' to sector '%3'.", i, e, at));
    CopyRecord(m_file, e * kVhdSectorSize, at * kVhdSectorSize, recordBytes, copyBuffer);
    m_file->Flush();
    bat->SetEntry(i, static_cast<std::uint32_t>(at));
    m_file->Flush();
  }

  detail::SetCurrentSize(*m_footer, rounded);
  m_footer->originalSize = rounded;
  util::guid_t::create_new().to_bytes(m_footer->uniqueId, 16);
  m_header->maxTableEntries = static_cast<std::uint32_t>(newCount);

  bat->Save(m_file, m_batOffset);
  detail::SaveDynHeader(*m_header, m_file, m_footer->dataOffset);
  const std::uint64_t slots = std::max(oldBatSectors, newBatSectors) * (kVhdSectorSize / 4);
  WriteFill(m_file, m_batOffset + newCount * 4, (slots - newCount) * 4, 0xFF);

  std::uint64_t maxRecord = 0;
  const bool any = bat->GetMaxAllocatedOffset(maxRecord);
  const std::uint64_t dataEnd =
      any ? maxRecord + bitmapSectors * kVhdSectorSize + m_blockSize : m_batOffset + newBatSectors * kVhdSectorSize;
  m_file->Resize(dataEnd + kVhdFooterSize);
  detail::SaveFooter(*m_footer, m_file, 0);
  detail::SaveFooter(*m_footer, m_file, dataEnd);
  m_file->Flush();

  m_bat = bat;
  m_batDirty = false;
  m_footerRepairPending = false;
  m_maxRecordOffset = any ? maxRecord : 0;
  m_capacity = rounded;
  m_blockCount = static_cast<std::uint32_t>(newCount);
  if (!m_extents.empty()) {
    m_extents[0]->length = dataEnd + kVhdFooterSize;
    m_extents[0]->end = m_extents[0]->start + m_extents[0]->length;
  }
}

}  // namespace disklib::vhd::dyn
