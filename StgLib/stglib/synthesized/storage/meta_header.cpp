// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/meta_header.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/text_table.h"
#include "logging/channels.h"

namespace stglib::synthesized::storage {

namespace {

// Keeps the header page of a synthesized storage: the CRC-protected record, and a table telling
// which half of a double-size region each metadata bank occupies. Load checks the page before
// building a header from it. Bank writes then go through AllocateBank and PrepareBankWrite, which
// change the record in memory and choose places the stored header does not use. Store fills in the
// current end offsets, writes the page and takes a new snapshot in m_stored. That snapshot, not
// the live record, decides which half the next write may overwrite, so Store must follow the bank
// writes.
void log_versions(const SSynthesizedStgHeader& record) {
  logging::channels::stg().info(util::str_format("Storage version: [%1].", std::uint32_t{record.synthesizedVersion}));
  logging::channels::stg().info(util::str_format("Virtualized storage size: [%1].", std::uint64_t{record.virtualSize}));
}

// Covers the header CRC followed by the table from byte 8 on, leaving out the magic and the
// table's own CRC field. Mixing in the header CRC ties the table to one header: a table left
// beside a different record does not match.
std::uint32_t regions_crc(std::uint32_t headerCrc, const std::uint8_t* table) {
  std::vector<std::uint8_t> bytes(4 + kBankRegionsSize - 8);
  util::store_le(bytes.data(), headerCrc);
  std::memcpy(bytes.data() + 4, table + 8, kBankRegionsSize - 8);
  return tstg::CalcCrc32(bytes.data(), bytes.size());
}

void write_regions(const SSynthesizedStgHeader& record, const std::array<EBankRegion, kMaxMetaBanks>& regions,
                   std::uint8_t* table) {
  // Table layout: magic at 0, CRC at 4, bank count at 8, then one region byte per possible bank
  // from 12.
  util::store_le<std::uint32_t>(table, kBankRegionsMagic);
  util::store_le<std::uint32_t>(table + 8, record.banksCount);
  for (std::uint32_t i = 0; i < kMaxMetaBanks; ++i) table[12 + i] = static_cast<std::uint8_t>(regions[i]);
  // Computed last, because it covers the count and region bytes just written; record.headerCrc
  // must already be final.
  const std::uint32_t crc = regions_crc(record.headerCrc, table);
  util::store_le(table + 4, crc);
}

// Every bank Single unless the table is intact and each pair it claims lies in allocated space.
std::array<EBankRegion, kMaxMetaBanks> read_regions(const SSynthesizedStgHeader& record, const std::uint8_t* table) {
  std::array<EBankRegion, kMaxMetaBanks> regions{};
  const auto magic = util::load_le<std::uint32_t>(table);
  const auto crc = util::load_le<std::uint32_t>(table + 4);
  const auto count = util::load_le<std::uint32_t>(table + 8);
  // A page without the magic simply has no table, which is not reported as damage.
  if (magic != kBankRegionsMagic) return regions;
  const auto fail = [&regions] {
    logging::channels::stg().info("Metadata bank regions table is not valid. Banks get new regions when next written.");
    // One bad entry discards the whole table, including entries already accepted. Each bank then
    // moves to a fresh pair when it is next written.
    regions.fill(EBankRegion::Single);
    return regions;
  };
  if (crc != regions_crc(record.headerCrc, table) || count != record.banksCount) return fail();
  const std::uint64_t size = record.bankSize;
  for (std::uint32_t i = 0; i < kMaxMetaBanks; ++i) {
    const std::uint8_t value = table[12 + i];
    if (i >= count) {
      // Slots past the bank count must be zero.
      if (value != 0) return fail();
      continue;
    }
    const std::uint64_t offset = record.banks[i].offset;
    switch (value) {
      case 0:
        break;
      case 1:
        // A first half needs room for both halves. With 4096-byte banks and a file EOF of 20480,
        // offset 12288 leaves 8192 and passes, while 16384 leaves 4096 and fails. The subtraction
        // cannot wrap, because check_record has already bounded the offset.
        if (record.fileEof - offset < 2 * size) return fail();
        break;
      case 2:
        // The first half lies one bank size lower and must not reach into the header page.
        if (offset < kHeaderPageSize + size) return fail();
        break;
      default:
        return fail();
    }
    regions[i] = static_cast<EBankRegion>(value);
  }
  return regions;
}

// Load's own checks: the values every later step sizes allocations or writes with.
void check_record(const SSynthesizedStgHeader& record) {
  // Checked before the loop below, which uses the count to index the fixed bank array.
  if (record.banksCount > kMaxMetaBanks)
    throw exc::runtime_exc_t("Synthesized storage header is corrupt: banks count [%1] is above the limit of %2.",
                             std::uint32_t{record.banksCount}, kMaxMetaBanks);
  if (record.bankSize == 0 || record.bankSize > kMaxBankSize)
    throw exc::runtime_exc_t("Synthesized storage header is corrupt: bank size [%1] is not supported.",
                             std::uint32_t{record.bankSize});
  if (record.fileEof < kHeaderPageSize)
    throw exc::runtime_exc_t("Synthesized storage header is corrupt: file EOF [%1] lies inside the header page.",
                             std::uint64_t{record.fileEof});
  std::vector<std::pair<std::uint64_t, std::uint32_t>> banks;
  for (std::uint32_t i = 0; i < record.banksCount; ++i) {
    const std::uint64_t offset = record.banks[i].offset;
    // The test against the EOF comes before the subtraction, which would wrap for an offset beyond
    // it.
    if (offset < kHeaderPageSize || offset > record.fileEof || record.fileEof - offset < record.bankSize)
      throw exc::runtime_exc_t(
          "Synthesized storage header is corrupt: bank [%1] at offset [%2] lies outside the allocated file space.", i,
          offset);
    // The index travels with the offset, so the error can still name the banks after sorting.
    banks.emplace_back(offset, i);
  }
  // Every bank is read into memory at load: banks sharing bytes would let a small file ask for
  // 280 times its size.
  std::sort(banks.begin(), banks.end());
  // Once sorted, only neighbours need comparing. With 4096-byte banks, offsets 8192 and 10240 are
  // 2048 apart and refused; two equal offsets are 0 apart and refused as well.
  for (std::size_t i = 1; i < banks.size(); ++i)
    if (banks[i].first - banks[i - 1].first < record.bankSize)
      throw exc::runtime_exc_t("Synthesized storage header is corrupt: bank [%1] overlaps bank [%2].", banks[i].second,
                               banks[i - 1].second);
}

}  // namespace

// Hands out space by moving the end forward and returning the old end; the file itself is not
// touched. From an EOF of 8192, a request for 8192 returns 8192 and leaves the EOF at 16384.
std::uint64_t CFileEof::Allocate(std::uint64_t size) {
  const std::uint64_t start = m_eof;
  m_eof += size;
  return start;
}

// The virtual size may stay equal or grow; a smaller value throws and leaves the old one in place.
void CVirtualFileEof::Advance(std::uint64_t newSize) {
  if (newSize < m_size)
    throw exc::runtime_exc_t(
        "Unable to advance virtual storage EOF. The new value is less than the one previously set.");
  m_size = newSize;
}

// The CRC field is part of the record it protects, so it is zeroed in a copy first. Load and Store
// both use this, which keeps their results comparable.
std::uint32_t CalcHeaderCrc(const SSynthesizedStgHeader& record) {
  SSynthesizedStgHeader copy = record;
  copy.headerCrc = 0;
  return tstg::CalcCrc32(&copy, sizeof(copy));
}

// Treats the given record as the one on disk, which holds for Load; CreateNew corrects the
// snapshot afterwards. From here on the two EOF objects hold the current values, and the record's
// own fields catch up only in Store.
CMetaHeader::CMetaHeader(const SSynthesizedStgHeader& record, const std::array<EBankRegion, kMaxMetaBanks>& regions)
    : m_record(record),
      m_regions(regions),
      m_fileEof(std::make_shared<CFileEof>(std::uint64_t{record.fileEof}, std::uint64_t{record.allocationAlignment})),
      m_virtualEof(std::make_shared<CVirtualFileEof>(std::uint64_t{record.virtualSize})) {
  RememberStored();
}

// Takes the snapshot that PrepareBankWrite consults. Call it only when the record matches what is
// in the file.
void CMetaHeader::RememberStored() {
  m_stored.banksCount = m_record.banksCount;
  for (std::uint32_t i = 0; i < kMaxMetaBanks; ++i) m_stored.offsets[i] = m_record.banks[i].offset;
  m_stored.regions = m_regions;
}

// Builds a header in memory only; nothing is written until Store. The bank size must be from 1 to
// kMaxBankSize, since Load refuses any other.
std::shared_ptr<CMetaHeader> CMetaHeader::CreateNew(std::uint32_t bankSize) {
  SSynthesizedStgHeader record;
  // The CRC runs over the raw bytes of the record, so none may be left uninitialised.
  std::memset(&record, 0, sizeof(record));
  record.stgVersion = kSynthesizedStgVersion;
  record.synthesizedVersion = kSynthesizedFormatVersion;
  record.bankSize = bankSize;
  // The first allocation therefore starts right behind the header page.
  record.fileEof = kHeaderPageSize;
  record.allocationAlignment = kFileAllocationAlignment;
  for (auto& bank : record.banks) bank = SMetaBankRecord{0, kInvalidBankOffset};
  std::array<EBankRegion, kMaxMetaBanks> regions{};
  auto header = std::shared_ptr<CMetaHeader>(new CMetaHeader(record, regions));
  // Nothing is on disk yet: no bank region is referenced by a stored header.
  header->m_stored.banksCount = 0;
  return header;
}

std::shared_ptr<CMetaHeader> CMetaHeader::Load(shared::IStgFile& file) { return Load(file, file.GetFileSize()); }

// The checks build on each other: the CRC proves the record intact, the version its format, and
// only then are its values used. storageEnd is the limit the recorded file EOF must fit within.
std::shared_ptr<CMetaHeader> CMetaHeader::Load(shared::IStgFile& file, std::uint64_t storageEnd) {
  try {
    std::vector<std::uint8_t> page(kHeaderPageSize, 0);
    file.Read(0, page.data(), page.size());
    SSynthesizedStgHeader record;
    std::memcpy(&record, page.data(), sizeof(record));
    if (CalcHeaderCrc(record) != record.headerCrc) throw exc::runtime_exc_t("Storage header is corrupt.");
    if (record.synthesizedVersion != kSynthesizedFormatVersion)
      throw exc::runtime_exc_t("Synthesized storage version [%1] is not supported.",
                               std::uint32_t{record.synthesizedVersion});
    // With the EOF inside the storage, banks that check_record finds within the EOF can also be
    // read from the file.
    if (storageEnd < record.fileEof) throw exc::runtime_exc_t("Storage file was truncated.");
    check_record(record);
    log_versions(record);
    // Must follow check_record, whose limits on the count and offsets the table checks rely on.
    const auto regions = read_regions(record, page.data() + kBankRegionsOffset);
    return std::shared_ptr<CMetaHeader>(new CMetaHeader(record, regions));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load synthesized storage header.", e);
  }
}

// Writes the whole page in one call but does not sync; the caller orders that against the bank
// writes.
void CMetaHeader::Store(shared::IStgFile& file) {
  try {
    m_record.fileEof = m_fileEof->Get();
    m_record.virtualSize = m_virtualEof->Get();
    // Computed after both sizes are filled in, as it covers them, and before write_regions, which
    // mixes it into the table's CRC.
    m_record.headerCrc = CalcHeaderCrc(m_record);
    std::vector<std::uint8_t> page(kHeaderPageSize, 0);
    std::memcpy(page.data(), &m_record, sizeof(m_record));
    write_regions(m_record, m_regions, page.data() + kBankRegionsOffset);
    log_versions(m_record);
    file.Write(0, page.data(), page.size());
    // Reached only if the write succeeded. After a failure the snapshot still describes the
    // earlier header, so its banks stay protected from the next write.
    RememberStored();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store synthesized storage header.", e);
  }
}

std::uint32_t CMetaHeader::GetBankCrc(std::uint32_t bank) const {
  if (bank >= m_record.banksCount) throw exc::runtime_exc_t("Invalid bank id.");
  return m_record.banks[bank].crc;
}

void CMetaHeader::SetBankCrc(std::uint32_t bank, std::uint32_t crc) {
  if (bank >= m_record.banksCount) throw exc::runtime_exc_t("Invalid bank id.");
  m_record.banks[bank].crc = crc;
}

// Gives the place in the live record, which after PrepareBankWrite is the new target and not yet
// the one in the stored header.
std::uint64_t CMetaHeader::GetBankOffset(std::uint32_t bank) const {
  if (bank >= m_record.banksCount) throw exc::runtime_exc_t("Invalid bank id [%1].", bank);
  return m_record.banks[bank].offset;
}

EBankRegion CMetaHeader::GetBankRegion(std::uint32_t bank) const {
  if (bank >= m_record.banksCount) throw exc::runtime_exc_t("Invalid bank id [%1].", bank);
  return m_regions[bank];
}

// The other half of the bank's pair, or kInvalidBankOffset for a bank that has none. With
// 4096-byte banks, a first half at 8192 gives 12288, and a second half at 12288 gives 8192.
std::uint64_t CMetaHeader::GetBankPartnerOffset(std::uint32_t bank) const {
  const std::uint64_t offset = GetBankOffset(bank);
  switch (m_regions[bank]) {
    case EBankRegion::PairFirst:
      return offset + m_record.bankSize;
    case EBankRegion::PairSecond:
      return offset - m_record.bankSize;
    default:
      return kInvalidBankOffset;
  }
}

void CMetaHeader::AllocateBank() {
  const std::uint32_t index = m_record.banksCount;
  if (index == kMaxMetaBanks)
    throw exc::runtime_exc_t("Unable to allocate new metadata bank: maximum count was reached.");
  // Twice the bank size is taken, so later commits can alternate between the halves without
  // allocating again.
  const std::uint64_t offset = m_fileEof->Allocate(2 * std::uint64_t{m_record.bankSize});
  m_record.banks[index].offset = offset;
  m_regions[index] = EBankRegion::PairFirst;
  logging::channels::stg().info(
      util::str_format("Allocating new metadata bank: [%1]. Bank in-file offset [%2].", index, offset));
  ++m_record.banksCount;
}

// Picks the target from the stored snapshot, so repeated calls before a Store return the same
// place. With 4096-byte banks and a stored first half at 8192, the target is 12288; once that is
// stored, the next target is 8192 again.
std::uint64_t CMetaHeader::PrepareBankWrite(std::uint32_t bank) {
  const std::uint64_t size = m_record.bankSize;
  const std::uint64_t live = GetBankOffset(bank);
  // No stored header points at this bank yet, so its current place can be overwritten directly.
  if (bank >= m_stored.banksCount) return live;
  const std::uint64_t stored = m_stored.offsets[bank];
  std::uint64_t target = 0;
  EBankRegion region = EBankRegion::PairFirst;
  switch (m_stored.regions[bank]) {
    case EBankRegion::PairFirst:
      target = stored + size;
      region = EBankRegion::PairSecond;
      break;
    case EBankRegion::PairSecond:
      target = stored - size;
      break;
    case EBankRegion::Single:
      if (m_regions[bank] == EBankRegion::Single) {
        // A lone region has no spare half, so the bank moves to a new pair and its old region is
        // left as it is.
        target = m_fileEof->Allocate(2 * size);
        logging::channels::stg().info(
            util::str_format("Moving metadata bank [%1] to new regions. Bank in-file offset [%2].", bank, target));
      } else {
        // A pair taken by an earlier write that never reached the stored header.
        target = m_regions[bank] == EBankRegion::PairFirst ? live : live - size;
      }
      break;
  }
  // The record now points at the target while its CRC still belongs to the old content, so
  // SetBankCrc must follow before the header is stored.
  m_record.banks[bank].offset = target;
  m_regions[bank] = region;
  return target;
}

// Prints the record as it stands: the file EOF and virtual size shown are those of the last load
// or store, not later growth.
void CMetaHeader::Dump(const tstg::CDumpIndent& level, std::ostream& out) const {
  const std::string& indent = level.GetText();
  out << indent << "Storage version: " << m_record.stgVersion << '\n';
  out << indent << "Synthesized storage version: " << m_record.synthesizedVersion << '\n';
  out << indent << "Banks count: " << m_record.banksCount << '\n';
  out << indent << "Bank size: " << m_record.bankSize << '\n';
  out << indent << "Current file EOF: " << m_record.fileEof << '\n';
  out << indent << "Virtual storage size: " << m_record.virtualSize << '\n';
  out << indent << "File allocation alignment: " << m_record.allocationAlignment << '\n';
  out << indent << "Header CRC: " << m_record.headerCrc << '\n';
  out << indent << "Banks records: " << '\n';
  const tstg::CDumpIndent deeper(level, 1);
  util::text_table_t table(out, "|");
  table.set_prefix(deeper.GetText());
  table.add_column("CRC", 20);
  table.add_column("File offset", 16);
  table.print_header();
  // Clamped so that the loop stays within the bank array whatever the count says.
  const std::uint32_t count = std::min(std::uint32_t{m_record.banksCount}, kMaxMetaBanks);
  for (std::uint32_t i = 0; i < count; ++i)
    table << std::uint32_t{m_record.banks[i].crc} << std::uint64_t{m_record.banks[i].offset};
  table.print_rule();
}

}  // namespace stglib::synthesized::storage
