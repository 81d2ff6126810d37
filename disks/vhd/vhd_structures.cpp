// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_structures.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/c_compat.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "disks/vhd/vhd_coding.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::vhd {
namespace detail {
namespace {

std::uint32_t ChecksumOf(const void* bytes, std::size_t size, std::size_t checksumAt) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i >= checksumAt && i < checksumAt + 4) continue;
    sum += p[i];
  }
  return ~sum;
}

void SwapFooter(vs_vhd_image_footer_t& f) {
  f.features = be_value(f.features);
  f.versionMajor = be_value(f.versionMajor);
  f.versionMinor = be_value(f.versionMinor);
  f.dataOffset = be_value(f.dataOffset);
  f.timeStamp = be_value(f.timeStamp);
  f.creatorVersionMajor = be_value(f.creatorVersionMajor);
  f.creatorVersionMinor = be_value(f.creatorVersionMinor);
  f.originalSize = be_value(f.originalSize);
  f.currentSize = be_value(f.currentSize);
  f.cylinders = be_value(f.cylinders);
  f.diskType = be_value(f.diskType);
  f.checksum = be_value(f.checksum);
}

void SwapDynHeader(vs_vhd_image_dyn_header_t& h) {
  h.dataOffset = be_value(h.dataOffset);
  h.tableOffset = be_value(h.tableOffset);
  h.headerVersionMajor = be_value(h.headerVersionMajor);
  h.headerVersionMinor = be_value(h.headerVersionMinor);
  h.maxTableEntries = be_value(h.maxTableEntries);
  h.blockSize = be_value(h.blockSize);
  h.checksum = be_value(h.checksum);
  h.parentTimeStamp = be_value(h.parentTimeStamp);
  for (auto& locator : h.parentLocators) {
    locator.platformDataSpace = be_value(locator.platformDataSpace);
    locator.platformDataLength = be_value(locator.platformDataLength);
    locator.reserved = be_value(locator.reserved);
    locator.platformDataOffset = be_value(locator.platformDataOffset);
  }
}

void WriteWhole(const filesys::filesys_object_ptr_t& file, std::uint64_t offset, const void* bytes,
                std::uint32_t size) {
  const std::int32_t written = file->WriteAt(offset, bytes, static_cast<std::int32_t>(size));
  if (written != static_cast<std::int32_t>(size))
    throw exc::runtime_exc_t("Written only '%1' bytes instead of '%2'.", util::to_str(written), util::to_str(size));
}

std::shared_ptr<vs_vhd_image_footer_t> ReadFooterAt(const filesys::filesys_object_ptr_t& file,
                                                    std::uint64_t offset) {
  auto footer = std::make_shared<vs_vhd_image_footer_t>();
  std::memset(footer.get(), 0, sizeof(*footer));
  const std::int32_t read = file->ReadAt(offset, footer.get(), kVhdFooterSize);
  if (read != static_cast<std::int32_t>(kVhdFooterSize))
    throw exc::runtime_exc_t("VHD footer: short read at offset '%1': '%2' bytes read of '%3' requested.",
                             util::to_str(offset), util::to_str(read), util::to_str(kVhdFooterSize));
  const std::uint32_t stored = load_be<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(footer.get()) + 64);
  if (stored != FooterChecksum(footer.get())) throw exc::runtime_exc_t("Declared and actual CRC are different.");
  FooterToHostOrder(*footer);
  ValidateFooter(*footer);
  return footer;
}

std::string Chars(const char* text, std::size_t size) { return std::string(text, size); }

// The C library's 24-character time text and its newline ("Sun Jan  2 01:01:01 2000\n"), written
// out here: the Windows runtime's strftime has no "%e" (the day padded with a blank), its asctime
// pads the day with "0", and the names stay English under any locale.
std::string TimeText(const std::tm& time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64] = {};
  std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[(time.tm_wday % 7 + 7) % 7],
                kMonths[(time.tm_mon % 12 + 12) % 12], time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
                1900 + time.tm_year);
  return text;
}

}  // namespace

std::uint32_t FooterChecksum(const void* footer512) { return ChecksumOf(footer512, kVhdFooterSize, 64); }
std::uint32_t DynHeaderChecksum(const void* header1024) { return ChecksumOf(header1024, kVhdDynHeaderSize, 36); }

std::shared_ptr<vs_vhd_image_footer_t> LoadFooter(const filesys::filesys_object_ptr_t& file, std::uint32_t& size,
                                                  bool reserveCopy) {
  try {
    std::uint64_t offset = 0;
    if (!reserveCopy) {
      const std::uint64_t fileSize = file->GetSize();
      if (fileSize < kVhdFooterSize) throw exc::runtime_exc_t("Invalid length of the VHD file: '%1'.", fileSize);
      offset = fileSize - kVhdFooterSize;
    }
    auto footer = ReadFooterAt(file, offset);
    size = kVhdFooterSize;
    return footer;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(reserveCopy ? "Failed to load reserve footer copy from VHD '%1'."
                                        : "Failed to load main footer copy from VHD '%1'.",
                            file->ToString(), e);
  }
}

void ValidateFooter(const vs_vhd_image_footer_t& footer) {
  if (std::memcmp(footer.cookie, "conectix", 8) != 0)
    throw exc::runtime_exc_t("Invalid cookie: '%1'.", Chars(footer.cookie, 8));
  if (footer.features != 2 && footer.features != 3)
    throw exc::runtime_exc_t("Unexpected VHD features mask: '%1'.", std::uint32_t{footer.features});
  if (footer.versionMajor != 1 || footer.versionMinor != 0)
    throw exc::runtime_exc_t("Unsupported VHD version: '%1.%2'", std::uint16_t{footer.versionMajor},
                             std::uint16_t{footer.versionMinor});
}

void FooterToHostOrder(vs_vhd_image_footer_t& footer) { SwapFooter(footer); }

void FooterToDiskOrder(const vs_vhd_image_footer_t& footer, vs_vhd_image_footer_t& copy) {
  copy = footer;
  SwapFooter(copy);
}

namespace {
std::shared_ptr<vhd_footer_t> MakeFooter(std::uint64_t size, vhd_geometry_t geometry, const std::uint8_t* uniqueId,
                                         std::uint32_t timeStamp, std::uint64_t dataOffset, std::uint32_t type) {
  auto f = std::make_shared<vhd_footer_t>();
  std::memset(f.get(), 0, sizeof(*f));
  std::memcpy(f->cookie, "conectix", 8);
  f->features = 2;
  f->versionMajor = 1;
  f->versionMinor = 0;
  f->dataOffset = dataOffset;
  f->timeStamp = timeStamp;
  std::memcpy(f->creatorApplication, "win ", 4);
  f->creatorVersionMajor = 6;
  f->creatorVersionMinor = 1;
  std::memcpy(f->creatorHostOs, "Wi2k", 4);
  f->originalSize = size;
  f->currentSize = size;
  f->cylinders = static_cast<std::uint16_t>(geometry >> 16);
  f->heads = static_cast<std::uint8_t>(geometry >> 8);
  f->sectorsPerTrack = static_cast<std::uint8_t>(geometry);
  f->diskType = type;
  if (uniqueId != nullptr) std::memcpy(f->uniqueId, uniqueId, 16);
  return f;
}
}  // namespace

std::shared_ptr<vhd_footer_t> MakeFixedFooter(std::uint64_t size, vhd_geometry_t geometry, const std::uint8_t* uniqueId,
                                              std::uint32_t timeStamp) {
  return MakeFooter(size, geometry, uniqueId, timeStamp, kVhdNoDataOffset, kVhdTypeFixed);
}

std::shared_ptr<vhd_footer_t> MakeDynamicFooter(std::uint64_t size, vhd_geometry_t geometry,
                                                const std::uint8_t* uniqueId, std::uint32_t timeStamp,
                                                std::uint64_t dataOffset) {
  return MakeFooter(size, geometry, uniqueId, timeStamp, dataOffset, kVhdTypeDynamic);
}

void SaveFooter(const vs_vhd_image_footer_t& footer, const filesys::filesys_object_ptr_t& file, std::uint64_t offset) {
  try {
    vs_vhd_image_footer_t copy;
    FooterToDiskOrder(footer, copy);
    copy.checksum = 0;
    store_be<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&copy) + 64, FooterChecksum(&copy));
    WriteWhole(file, offset, &copy, kVhdFooterSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serial VHD footer. Offset: '%1'.", offset, e);
  }
}

void ClearFooter(std::uint64_t offset, const filesys::filesys_object_ptr_t& file) {
  try {
    const std::uint8_t zeroes[kVhdFooterSize] = {};
    WriteWhole(file, offset, zeroes, kVhdFooterSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to cleanup disk space allocated for footer. Offset: '%1'.", offset, e);
  }
}

vhd_geometry_t ComputeGeometry(std::uint64_t bytes) {
  std::uint64_t total = bytes / kVhdSectorSize;
  if (total > 65535ull * 16 * 255) total = 65535ull * 16 * 255;
  std::uint64_t sectors = 0;
  std::uint64_t heads = 0;
  std::uint64_t c = 0;
  if (total >= 65535ull * 16 * 63) {
    sectors = 255;
    heads = 16;
    c = total / sectors;
  } else {
    sectors = 17;
    c = total / sectors;
    heads = (c + 1023) / 1024;
    if (heads < 4) heads = 4;
    if (c >= heads * 1024 || heads > 16) {
      sectors = 31;
      heads = 16;
      c = total / sectors;
    }
    if (c >= heads * 1024) {
      sectors = 63;
      heads = 16;
      c = total / sectors;
    }
  }
  const std::uint64_t cylinders = c / heads;
  return static_cast<vhd_geometry_t>((cylinders & 0xFFFF) << 16 | (heads & 0xFF) << 8 | (sectors & 0xFF));
}

void SetCurrentSize(vs_vhd_image_footer_t& footer, std::uint64_t bytes) {
  const std::uint64_t rounded = (bytes + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
  footer.currentSize = rounded;
  const vhd_geometry_t geometry = ComputeGeometry(rounded);
  footer.cylinders = static_cast<std::uint16_t>(geometry >> 16);
  footer.heads = static_cast<std::uint8_t>(geometry >> 8);
  footer.sectorsPerTrack = static_cast<std::uint8_t>(geometry);
}

std::string DumpFooter(const vs_vhd_image_footer_t& footer) {
  util::guid_t id;
  id.from_bytes(footer.uniqueId, 16);
  std::tm base{};
  base.tm_year = 100;
  base.tm_mon = 0;
  base.tm_mday = 1;
  base.tm_isdst = -1;
  const std::time_t created = std::mktime(&base) + static_cast<std::time_t>(footer.timeStamp);
  std::tm local{};
  localtime_r(&created, &local);
  const std::string when = TimeText(local);
  std::ostringstream out;
  out << " Disk ID                  : " << util::guid_to_astr(id) << "\n"
      << " Disk current size        : " << footer.currentSize << "\n"
      << " Disk original size       : " << footer.originalSize << "\n"
      << " Disk creator OS          : " << Chars(footer.creatorHostOs, 4) << "\n"
      << " Disk creator application : " << Chars(footer.creatorApplication, 4) << "\n"
      << " Disk creation time       : " << when
      << " Disk geometry            : " << footer.cylinders << " cylinders, " << unsigned(footer.heads) << " heads, "
      << unsigned(footer.sectorsPerTrack) << " sectors per track.\n";
  return out.str();
}

std::shared_ptr<vs_vhd_image_dyn_header_t> LoadDynHeader(const filesys::filesys_object_ptr_t& file) {
  try {
    std::uint32_t footerSize = 0;
    std::shared_ptr<vs_vhd_image_footer_t> footer;
    try {
      footer = LoadFooter(file, footerSize, false);
    } catch (const std::exception&) {
      footer = LoadFooter(file, footerSize, true);
    }
    if (footer->diskType != kVhdTypeDynamic && footer->diskType != kVhdTypeDifferencing)
      throw exc::runtime_exc_t("VHD dynamic header: unsupported type of the dynamic disk: '%1'.",
                               std::uint32_t{footer->diskType});
    if (footer->dataOffset % kVhdSectorSize != 0)
      throw exc::runtime_exc_t("VHD dynamic header: disk footer in inconsistent state.");
    auto header = std::make_shared<vs_vhd_image_dyn_header_t>();
    std::memset(header.get(), 0, sizeof(*header));
    if (file->ReadAt(footer->dataOffset, header.get(), kVhdDynHeaderSize) != static_cast<std::int32_t>(kVhdDynHeaderSize))
      throw exc::runtime_exc_t("VHD dynamic header: read error, offset = '%1'.", std::uint64_t{footer->dataOffset});
    const std::uint32_t stored = load_be<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(header.get()) + 36);
    if (stored != DynHeaderChecksum(header.get()))
      throw exc::runtime_exc_t("VHD dynamic header: dynamic header in inconsistent state.");
    DynHeaderToHostOrder(*header);
    ValidateDynHeader(*footer, *header, file);
    return header;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load VHD dynamic header", e);
  }
}

void ValidateBlockSize(std::uint64_t blockSize) {
  if (blockSize == 0 || blockSize % kVhdSectorSize != 0 || !std::has_single_bit(blockSize) ||
      blockSize > 0x80000000ull)
    throw exc::runtime_exc_t("Invalid block size: '%1'. Block size is not power of 2.", blockSize);
}

void ValidateDynHeader(const vs_vhd_image_footer_t& footer, const vs_vhd_image_dyn_header_t& header,
                       const filesys::filesys_object_ptr_t& file) {
  ValidateBlockSize(header.blockSize);
  if (std::memcmp(header.cookie, "cxsparse", 8) != 0) throw exc::runtime_exc_t("Invalid signature.");
  if (header.headerVersionMajor != 1 || header.headerVersionMinor != 0)
    throw exc::runtime_exc_t("Unsupported version: '%1.%2'.", std::uint16_t{header.headerVersionMajor},
                             std::uint16_t{header.headerVersionMinor});
  const std::uint64_t capacity = std::uint64_t{header.blockSize} * header.maxTableEntries;
  if (capacity < footer.currentSize)
    throw exc::runtime_exc_t("Current disk size '%1' exceeds the capacity of BAT table '%2'.",
                             std::uint64_t{footer.currentSize}, capacity);
  if (header.tableOffset % kVhdSectorSize != 0)
    throw exc::runtime_exc_t("Offset to the BAT table is not sector aligned: '%1'.", std::uint64_t{header.tableOffset});
  if (header.tableOffset < kVhdFooterSize + kVhdDynHeaderSize)
    throw exc::runtime_exc_t("BAT table intersects footer and header. Offset to BAT table: '%1'.",
                             std::uint64_t{header.tableOffset});
  const std::uint64_t fileSize = file->GetSize();
  const std::uint64_t batEnd = header.tableOffset + 4ull * header.maxTableEntries;
  // An offset near 2^64 would wrap the end below the file size.
  if (batEnd < header.tableOffset || batEnd > fileSize)
    throw exc::runtime_exc_t("BAT table EOF ('%1') exceeds the size of the file ('%2').", batEnd, fileSize);
}

void DynHeaderToHostOrder(vs_vhd_image_dyn_header_t& header) { SwapDynHeader(header); }

void DynHeaderToDiskOrder(const vs_vhd_image_dyn_header_t& header, vs_vhd_image_dyn_header_t& copy) {
  copy = header;
  SwapDynHeader(copy);
}

void SaveDynHeader(const vs_vhd_image_dyn_header_t& header, const filesys::filesys_object_ptr_t& file,
                   std::uint64_t offset) {
  try {
    vs_vhd_image_dyn_header_t copy;
    DynHeaderToDiskOrder(header, copy);
    copy.checksum = 0;
    store_be<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&copy) + 36, DynHeaderChecksum(&copy));
    WriteWhole(file, offset, &copy, kVhdDynHeaderSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save dynamic disk's header. Offset: '%1'.", offset, e);
  }
}

std::wstring ParentUnicodeName(const vs_vhd_image_dyn_header_t& header) {
  std::u16string units;
  for (std::size_t i = 0; i < sizeof(header.parentUnicodeName) / 2; ++i) {
    const auto unit = load_be<std::uint16_t>(header.parentUnicodeName + 2 * i);
    if (unit == 0) break;
    units.push_back(static_cast<char16_t>(unit));
  }
  return utf16_to_wstr(units);
}

bool LocatorSectors(const vs_vhd_parent_locator_t& locator, std::uint64_t fileSize, std::uint64_t& first,
                    std::uint64_t& end) {
  static const char kNone[4] = {};
  const std::uint64_t offset = locator.platformDataOffset;
  const std::uint64_t length = locator.platformDataLength;
  if (std::memcmp(locator.platformCode, kNone, 4) == 0 || length == 0 || offset > fileSize ||
      length > fileSize - offset)
    return false;
  first = offset / kVhdSectorSize * kVhdSectorSize;
  end = (offset + length + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
  return true;
}

footer_guard_t::~footer_guard_t() {
  if (!m_armed) return;
  m_armed = false;
  try {
    if (m_offset) SaveFooter(m_footer, m_file, *m_offset);
  } catch (const std::exception& e) {
    // Whatever the move wrote past the old end may be the only footer left.
    logging::channels::dsk().error_exc("Failed to put the VHD footer back at its place.", e);
    return;
  }
  try {
    if (m_length && m_file->GetSize() > *m_length) m_file->Resize(*m_length);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("Failed to cut the VHD file back to '%1' bytes.", *m_length, e);
  }
}

}  // namespace detail

namespace dyn {

std::shared_ptr<CDynVhdHdr> MakeDynHeader(std::uint32_t blockSize, std::uint64_t tableOffset,
                                          std::uint32_t maxTableEntries) {
  auto h = std::make_shared<CDynVhdHdr>();
  std::memset(h.get(), 0, sizeof(*h));
  std::memcpy(h->cookie, "cxsparse", 8);
  h->dataOffset = kVhdNoDataOffset;
  h->tableOffset = tableOffset;
  h->headerVersionMajor = 1;
  h->headerVersionMinor = 0;
  h->maxTableEntries = maxTableEntries;
  h->blockSize = blockSize;
  return h;
}

namespace {

// What one read or write of the table moves through memory.
constexpr std::uint64_t kBatChunk = 256u << 10;
static_assert(kBatChunk % (4ull * CBatTab::kPageEntries) == 0);

}  // namespace

CBatTab::CBatTab(std::uint32_t entries)
    : m_size(entries), m_pages((std::uint64_t{entries} + kPageEntries - 1) / kPageEntries) {}

std::uint32_t CBatTab::PageEntries(std::size_t page) const {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kPageEntries, m_size - std::uint64_t{page} * kPageEntries));
}

template <class Visit>
void CBatTab::ForEachPage(std::uint32_t limit, Visit&& visit) const {
  for (std::size_t p = 0; p < m_pages.size(); ++p) {
    const auto first = static_cast<std::uint32_t>(p * kPageEntries);
    if (first >= limit) return;
    const std::uint32_t count = std::min(PageEntries(p), limit - first);
    const page_t& page = m_pages[p];
    visit(first, count, page.entries.empty() ? nullptr : page.entries.data(), page.fill);
  }
}

std::shared_ptr<CBatTab> CBatTab::Resized(std::uint32_t entries, std::uint32_t keep) const {
  auto table = std::make_shared<CBatTab>(entries);
  table->ResetAll();
  const std::uint32_t kept = std::min({entries, keep, m_size});
  const std::size_t whole = kept / kPageEntries;
  // Whole pages keep their form; a page cut short takes its entries one by one.
  for (std::size_t p = 0; p < whole; ++p) table->m_pages[p] = m_pages[p];
  for (auto i = static_cast<std::uint32_t>(whole * kPageEntries); i < kept; ++i) table->SetEntry(i, GetEntry(i));
  return table;
}

std::shared_ptr<CBatTab> CBatTab::Load(const filesys::filesys_object_ptr_t& file, std::uint64_t offset,
                                       std::uint32_t maxTableEntries) {
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Loading BAT for extent '%1'. Offset: '%2'. Max. records number: '%3'.",
                                            file->ToString(), offset, maxTableEntries));
    // The caller has checked that the file holds every entry, so the table
    // is never larger than the file.
    auto table = std::make_shared<CBatTab>(maxTableEntries);
    const std::uint64_t bytes = 4ull * maxTableEntries;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(kBatChunk, bytes)));
    std::size_t p = 0;
    for (std::uint64_t done = 0; done < bytes;) {
      const auto part = static_cast<std::int32_t>(std::min<std::uint64_t>(chunk.size(), bytes - done));
      const std::int32_t read = file->ReadAt(offset + done, chunk.data(), part);
      if (read != part)
        throw exc::runtime_exc_t("'%1' were read instead of requested '%2'. BAT offset: '%3'.",
                                 done + std::max(read, 0), bytes, offset);
      for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(part); ++p) {
        const std::uint32_t count = table->PageEntries(p);
        const std::uint8_t* raw = chunk.data() + at;
        page_t& page = table->m_pages[p];
        page.fill = load_be<std::uint32_t>(raw);
        // Every entry equals the first when the bytes equal themselves four further on.
        if (std::memcmp(raw, raw + 4, 4 * std::size_t{count} - 4) != 0) {
          page.entries.resize(count);
          std::memcpy(page.entries.data(), raw, 4 * std::size_t{count});
          for (auto& entry : page.entries) entry = be_value(entry);
        }
        at += 4ull * count;
      }
      done += static_cast<std::uint64_t>(part);
    }
    scope.finish_quietly();
    return table;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load BAT table for vhd '%1'.", file->ToString(), e);
  }
}

void CBatTab::Save(const filesys::filesys_object_ptr_t& file, std::uint64_t offset) const { Save(file, offset, 0, 0); }

void CBatTab::SaveWithUnallocatedSlots(const filesys::filesys_object_ptr_t& file, std::uint64_t offset,
                                       std::uint64_t slots) const {
  Save(file, offset, slots, 0xFF);
}

void CBatTab::Save(const filesys::filesys_object_ptr_t& file, std::uint64_t offset, std::uint64_t slots,
                   std::uint8_t padding) const {
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Saving BAT for extent '%1'. Offset: '%2'. Records number: '%3'.",
                                            file->ToString(), offset, Size()));
    const std::uint64_t bytes = 4ull * m_size;
    const std::uint64_t padded = std::max((bytes + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize, 4 * slots);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(kBatChunk, padded)));
    std::size_t p = 0;
    for (std::uint64_t done = 0; done < padded;) {
      const std::uint64_t part = std::min<std::uint64_t>(out.size(), padded - done);
      std::fill(out.begin(), out.end(), padding);
      // Chunks hold whole pages; the last one also the padding.
      for (std::uint64_t at = 0; p < m_pages.size() && at < part; ++p) {
        const std::uint32_t count = PageEntries(p);
        const page_t& page = m_pages[p];
        if (page.entries.empty() && (page.fill == 0 || page.fill == kVhdUnallocated))
          std::memset(out.data() + at, page.fill == 0 ? 0 : 0xFF, 4 * std::size_t{count});
        else
          for (std::uint32_t i = 0; i < count; ++i)
            store_be<std::uint32_t>(out.data() + at + 4 * i, page.entries.empty() ? page.fill : page.entries[i]);
        at += 4ull * count;
      }
      const auto n = static_cast<std::int32_t>(part);
      const std::int32_t written = file->WriteAt(offset + done, out.data(), n);
      if (written != n) throw exc::runtime_exc_t("Written only '%1' bytes instead of '%2'.", written, n);
      done += part;
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save BAT table of VHD '%1'", file->ToString(), e);
  }
}

void CBatTab::ResetAll() {
  for (page_t& page : m_pages) {
    page.fill = kVhdUnallocated;
    page.entries = {};
  }
}

std::uint32_t CBatTab::GetEntry(std::uint32_t block) const {
  if (block >= m_size)
    throw exc::runtime_exc_t("Block ID '%1' exceeds the number of records in BAT table '%2'.", block, Size());
  const page_t& page = m_pages[block / kPageEntries];
  return page.entries.empty() ? page.fill : page.entries[block % kPageEntries];
}

void CBatTab::SetEntry(std::uint32_t block, std::uint32_t value) {
  if (block >= m_size)
    throw exc::runtime_exc_t("Block ID '%1' exceeds the number of records in BAT table '%2'.", block, Size());
  const std::size_t p = block / kPageEntries;
  page_t& page = m_pages[p];
  if (page.entries.empty()) {
    if (value == page.fill) return;
    page.entries.assign(PageEntries(p), page.fill);
  }
  page.entries[block % kPageEntries] = value;
}

std::uint32_t CBatTab::operator[](std::size_t index) const {
  if (index >= m_size)
    throw exc::runtime_exc_t("Out of the array bound. Index of the requested array element: [%1]. Array size: [%2].",
                             static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(m_size));
  return GetEntry(static_cast<std::uint32_t>(index));
}

std::pair<std::uint64_t, std::uint64_t> CBatTab::CountAllocated(std::uint32_t count, std::uint64_t record,
                                                                std::uint64_t fileSize) const {
  // Past the table the first missing entry fails as an index of it does.
  if (count > m_size) (*this)[m_size];
  std::uint64_t allocated = 0;
  std::uint64_t inFile = 0;
  const auto tally = [&](std::uint32_t entry, std::uint64_t times) {
    if (entry == kVhdUnallocated) return;
    allocated += times;
    if (std::uint64_t{entry} * kVhdSectorSize + record <= fileSize) inFile += times;
  };
  ForEachPage(count, [&](std::uint32_t, std::uint32_t n, const std::uint32_t* entries, std::uint32_t fill) {
    if (entries == nullptr) return tally(fill, n);
    for (std::uint32_t i = 0; i < n; ++i) tally(entries[i], 1);
  });
  return {allocated, inFile};
}

void CBatTab::AppendRecordRanges(std::uint64_t before, std::uint64_t length,
                                 std::vector<util::rangeset_t>& ranges) const {
  bool open = false;
  util::rangeset_t current;
  const auto add = [&](std::uint32_t entry) {
    if (entry == kVhdUnallocated) return;
    const std::uint64_t record = std::uint64_t{entry} * kVhdSectorSize;
    const util::rangeset_t range{record - std::min(record, before), record + length};
    if (open && range.begin <= current.end && range.end >= current.begin) {
      current.begin = std::min(current.begin, range.begin);
      current.end = std::max(current.end, range.end);
      return;
    }
    if (open) ranges.push_back(current);
    current = range;
    open = true;
  };
  // A run of one entry gives one range: the same record again overlaps it.
  ForEachPage(m_size, [&](std::uint32_t, std::uint32_t n, const std::uint32_t* entries, std::uint32_t fill) {
    if (entries == nullptr) return add(fill);
    for (std::uint32_t i = 0; i < n; ++i) add(entries[i]);
  });
  if (open) ranges.push_back(current);
}

bool CBatTab::GetMaxAllocatedOffset(std::uint64_t& offset) const {
  std::uint32_t best = 0;
  const auto take = [&](std::uint32_t entry) {
    if (entry != kVhdUnallocated && entry > best) best = entry;
  };
  ForEachPage(m_size, [&](std::uint32_t, std::uint32_t n, const std::uint32_t* entries, std::uint32_t fill) {
    if (entries == nullptr) return take(fill);
    for (std::uint32_t i = 0; i < n; ++i) take(entries[i]);
  });
  if (best == 0) return false;
  offset = std::uint64_t{best} * kVhdSectorSize;
  return true;
}

void CBatTab::ForEachAllocatedRun(std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) const {
  // A run may span pages: it closes at the first unallocated entry.
  bool open = false;
  std::uint32_t start = 0;
  const auto step = [&](std::uint32_t index, std::uint32_t entry) {
    if (entry != kVhdUnallocated) {
      if (!open) start = index;
      open = true;
    } else if (open) {
      runs.emplace_back(start, index - start);
      open = false;
    }
  };
  ForEachPage(m_size, [&](std::uint32_t first, std::uint32_t n, const std::uint32_t* entries, std::uint32_t fill) {
    if (entries == nullptr) return step(first, fill);
    for (std::uint32_t i = 0; i < n; ++i) step(first + i, entries[i]);
  });
  if (open) runs.emplace_back(start, m_size - start);
}

std::uint32_t CBatTab::DetectAlignment() const {
  if (m_size == 0) return 0;
  bool some = false;
  bool all = true;
  bool any = false;
  const auto look = [&](std::uint32_t entry) {
    if (entry == kVhdUnallocated) return;
    any = true;
    if ((entry & 7u) == 7u)
      some = true;
    else
      all = false;
  };
  ForEachPage(m_size, [&](std::uint32_t, std::uint32_t n, const std::uint32_t* entries, std::uint32_t fill) {
    if (entries == nullptr) return look(fill);
    for (std::uint32_t i = 0; i < n; ++i) look(entries[i]);
  });
  if (!any || !some) return 1;
  return all ? 2 : 3;
}

}  // namespace dyn
}  // namespace disklib::vhd
