// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Slot and prefix sizes are rounded up to a multiple of this.
constexpr std::uint64_t kSlotAlign = 4096;
constexpr std::uint64_t kEntrySize = sizeof(SSlotBankEntry);

// Every slot format a new storage is given is one this file reads and writes. Compares formats,
// not table pointers: address sanitizer builds cannot evaluate a pointer comparison here.
constexpr bool KnowsEveryNewSlotFormat() {
  for (const shared::SStgVersionTraits& row : shared::kStgVersionTable) {
    // A row without a new slot format gives none to new storages, so there is nothing to match.
    if (!row.newSlotFormat) continue;
    bool known = false;
    for (const SSlotFormatTraits& traits : kSlotFormatTable)
      known = known || static_cast<std::int64_t>(traits.slotFormat) == static_cast<std::int64_t>(*row.newSlotFormat);
    if (!known) return false;
  }
  return true;
}
// Adding a version row whose slot format is missing from kSlotFormatTable stops the build here
// instead of throwing when a storage is created.
static_assert(KnowsEveryNewSlotFormat());

// Turns an unknown format into an exception, so the table size and checksum lookups below can use
// the row without a null check.
const SSlotFormatTraits& SlotFormatTraits(std::int32_t slotFormat) {
  const SSlotFormatTraits* row = FindSlotFormatTraits(slotFormat);
  if (row == nullptr) throw exc::runtime_exc_t("Unknown slot format: \"%1\".", util::to_str(slotFormat));
  return *row;
}

[[noreturn]] void ThrowOutOfBound(std::uint64_t index, std::uint64_t size) {
  throw exc::runtime_exc_t("Out of the array bound. Index of the requested array element: [%1]. Array size: [%2].",
                           index, size);
}

// The checksum of the covered bytes as they lie in the slot, from offset 4 up
// to 124 + 16 x N; bytes the buffer does not hold count as zero. Entries past
// U are not read into the table, but damage there must still fail the check.
std::uint32_t StoredCrc(bool crc32c, const std::uint8_t* data, std::uint64_t size, std::uint64_t coveredEnd) {
  // The checksum field itself, the first four bytes, is not covered.
  const std::uint64_t start = sizeof(std::uint32_t);
  // The buffer must hold at least those four bytes, or stored - start would wrap. With N = 512 the
  // covered end is 124 + 8192 = 8316; a 4096-byte buffer then gives 4092 real bytes and 4220
  // zeros.
  const std::uint64_t stored = std::min(size, coveredEnd);
  const std::uint32_t crc = crc32c ? util::crc32c_update_fast(0, data + start, stored - start)
                                   : util::crc32_update_fast(0, data + start, stored - start);
  return ExtendCrcWithZeros(crc32c, crc, coveredEnd - stored);
}

}  // namespace

// --- Snapshot descriptor ----------------------------------------------------

void SMetaSnapshot::InitDefault() {
  // Page references become InvalidPageId and counts 0, so an empty snapshot refers to no page.
  version = 0;
  storageEof = 0;
  banksCount = 0;
  refs.dirRoot.rootFolderPage = InvalidPageId;
  refs.dirRoot.childrenCount = 0;
  refs.blocksStore.blocksRootPage = InvalidPageId;
  refs.blocksStore.blocksCount = 0;
  refs.blocksStore.freeTreeRootPage = InvalidPageId;
  refs.blocksStore.dedupTreeRootPage = InvalidPageId;
  refs.blocksStore.fifthRef = InvalidPageId;
  refs.blocksStore.sixthRef = InvalidPageId;
  refs.cryptoStore.firstPage = InvalidPageId;
  // An element of a packed array may be misaligned: no typed store through it.
  std::memset(refs.cryptoStore.reserved, 0, sizeof(refs.cryptoStore.reserved));
}

// The reserved bytes of the crypto store are left out, so snapshots that differ only there are
// equal. The memcmp calls cover every field of their parts, including the two references that Dump
// does not print.
bool SMetaSnapshot::Equals(const SMetaSnapshot& other) const {
  return version == other.version && storageEof == other.storageEof && banksCount == other.banksCount &&
         std::memcmp(&refs.dirRoot, &other.refs.dirRoot, sizeof(refs.dirRoot)) == 0 &&
         std::memcmp(&refs.blocksStore, &other.refs.blocksStore, sizeof(refs.blocksStore)) == 0 &&
         refs.cryptoStore.firstPage == other.refs.cryptoStore.firstPage;
}

void SMetaSnapshot::Dump(const CDumpIndent& indent, std::ostream& out) const {
  const CDumpIndent inner(indent, 1);
  const CDumpIndent fields(inner, 1);
  const std::string& at = indent.GetText();
  // The braces copy the packed field into a temporary, so the stream operator never gets a
  // reference to a misaligned one.
  out << at << "Version: " << std::uint64_t{version} << '\n';
  out << at << "Stg. EOF: " << std::uint64_t{storageEof} << '\n';
  out << at << "Banks number: " << std::uint32_t{banksCount} << '\n';
  out << at << "Object references" << '\n';
  out << at << "{" << '\n';
  out << inner.GetText() << "Directory root" << '\n';
  out << inner.GetText() << "{" << '\n';
  out << fields.GetText() << "Root folder: " << PageIndexToText(refs.dirRoot.rootFolderPage) << '\n';
  out << fields.GetText() << "Children #: " << std::uint64_t{refs.dirRoot.childrenCount} << '\n';
  out << inner.GetText() << "}" << '\n';
  out << inner.GetText() << "Blocks store" << '\n';
  out << inner.GetText() << "{" << '\n';
  out << fields.GetText() << "Root page: " << PageIndexToText(refs.blocksStore.blocksRootPage) << '\n';
  out << fields.GetText() << "Blocks #: " << std::uint64_t{refs.blocksStore.blocksCount} << '\n';
  out << fields.GetText() << "Root of the free blocks tree: " << PageIndexToText(refs.blocksStore.freeTreeRootPage)
      << '\n';
  out << fields.GetText() << "Root of the de-duplication tree: " << PageIndexToText(refs.blocksStore.dedupTreeRootPage)
      << '\n';
  out << inner.GetText() << "}" << '\n';
  if (refs.cryptoStore.firstPage != InvalidPageId)
    out << fields.GetText() << "Crypto-store first page: " << PageIndexToText(refs.cryptoStore.firstPage) << '\n';
  out << at << "}" << '\n';
}

void CSlotBanksTable::Dump(const CDumpIndent& indent, std::ostream& out) const {
  const std::string& at = indent.GetText();
  const CDumpIndent inner(indent, 1);
  out << at << "Max. banks number: " << tableSize << '\n';
  out << at << "Alloc. banks number: " << used << '\n';
  out << at << "Used banks ( CRC, Offset, size )" << '\n';
  out << at << "{" << '\n';
  // The vector may hold more entries than are used, since SetBankEntry can grow it without raising
  // the count; those are not printed.
  for (std::uint32_t i = 0; i < used && i < entries.size(); ++i) {
    const SSlotBankEntry& entry = entries[i];
    out << inner.GetText() << "(" << std::uint32_t{entry.crc} << ", " << std::uint64_t{entry.offset} << ", "
        << std::uint32_t{entry.size} << ")" << '\n';
  }
  out << at << "}" << '\n';
}

// --- Header -----------------------------------------------------------------

CSlotHdr::CSlotHdr(std::int32_t slotFormat) : m_slotFormat(slotFormat) {
  // Throws for an unknown format. Only the limit is set: the vector grows as entries are written,
  // and entries it does not hold count as zero.
  m_table.tableSize = GetTableSize(slotFormat);
  m_snapshot.InitDefault();
}

std::uint32_t CSlotHdr::GetTableSize(std::int32_t slotFormat) { return SlotFormatTraits(slotFormat).tableSize; }

bool CSlotHdr::UsesCrc32c(std::int32_t slotFormat) { return SlotFormatTraits(slotFormat).crc == ESlotHdrCrc::Crc32c; }

// The flag only records that a snapshot was set; AppendCovered writes the snapshot bytes either
// way, default values included.
void CSlotHdr::SetSnapshot(const SMetaSnapshot& snapshot) {
  m_snapshot = snapshot;
  m_containsSnapshot = 1;
}

// The same limit ParseHeader puts on the used count. AddBank checks the table size alone, so
// callers that add banks should keep to this number.
std::uint32_t CSlotHdr::GetMaxBankCount() const {
  return std::min(m_table.tableSize, kMaxUsedBanks);
}

// Appends at the used count, not at the end of the vector, so an entry that SetBankEntry put there
// earlier is overwritten. The checksum stays 0 until SetBankEntry supplies it.
void CSlotHdr::AddBank(std::uint64_t offset, std::uint32_t size) {
  const std::uint32_t index = m_table.used;
  if (index >= m_table.tableSize) ThrowOutOfBound(index, m_table.tableSize);
  if (m_table.entries.size() <= index) m_table.entries.resize(index + std::size_t{1}, SSlotBankEntry{});
  m_table.entries[index] = SSlotBankEntry{0, offset, size};
  ++m_table.used;
}

void CSlotHdr::CheckIndex(std::uint64_t index) const {
  // Checked against the table size, not the used count: an index past the used entries is valid
  // and may refer to an entry not yet held.
  if (index >= m_table.tableSize) ThrowOutOfBound(index, m_table.tableSize);
}

const SSlotBankEntry& CSlotHdr::GetBankEntry(std::uint64_t index) const {
  CheckIndex(index);
  // Stands in for entries inside the table that the vector does not hold, so they read as zero
  // without growing it. A reference to a held entry lasts only until AddBank, SetBankEntry or
  // FitTable resizes the vector.
  static const SSlotBankEntry kUnheld{};
  return index < m_table.entries.size() ? m_table.entries[index] : kUnheld;
}

std::uint32_t CSlotHdr::GetBankCrc(std::uint64_t index) const { return GetBankEntry(index).crc; }

// Leaves the offset and the used count alone; AddBank sets those. If the index lies past the held
// entries, the gap is filled with zero entries.
void CSlotHdr::SetBankEntry(std::uint64_t index, std::uint32_t size, std::uint32_t crc) {
  CheckIndex(index);
  if (m_table.entries.size() <= index) m_table.entries.resize(index + 1, SSlotBankEntry{});
  m_table.entries[index].size = size;
  m_table.entries[index].crc = crc;
}

// Changes how many entries the table declares, and with it the serialised size and the checksum.
// Used entries are never dropped: with 3 used, a request for 2 returns false and changes nothing.
// Held entries past the new size are cut, which keeps the vector within the table.
bool CSlotHdr::FitTable(std::uint32_t entries) {
  if (m_table.used > entries) return false;
  if (m_table.entries.size() > entries) m_table.entries.resize(entries);
  m_table.tableSize = entries;
  return true;
}

// Builds all that follows the checksum in a slot, in stored order: snapshot flag, snapshot, table
// size, used count, entries, zeros for the entries not held. CalcCrc and Serialize both rely on
// this one routine, so a change to the layout here must be matched in ParseHeader.
void CSlotHdr::AppendCovered(std::vector<std::uint8_t>& out) const {
  out.reserve(out.size() + kFixedPartSize + kEntrySize * m_table.tableSize);
  util::append_le(out, m_containsSnapshot);
  // The snapshot and the entries are packed records laid out as stored.
  const auto* snapshot = reinterpret_cast<const std::uint8_t*>(&m_snapshot);
  out.insert(out.end(), snapshot, snapshot + sizeof(m_snapshot));
  util::append_le(out, m_table.tableSize);
  util::append_le(out, m_table.used);
  if (!m_table.entries.empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_table.entries.data());
    out.insert(out.end(), bytes, bytes + kEntrySize * m_table.entries.size());
  }
  // Needs no more held entries than the table size, or the subtraction would wrap; AddBank,
  // SetBankEntry, FitTable and ParseHeader keep to that.
  out.resize(out.size() + kEntrySize * (m_table.tableSize - m_table.entries.size()), 0);
}

// Computed afresh from the fields on each call. After a parse it can differ from the stored value
// if non-zero bytes lay past the used entries, because those are checked but not kept.
std::uint32_t CSlotHdr::CalcCrc() const {
  std::vector<std::uint8_t> covered;
  AppendCovered(covered);
  return UsesCrc32c(m_slotFormat) ? CalcCrc32c(covered.data(), covered.size())
                                  : CalcCrc32(covered.data(), covered.size());
}

std::uint64_t CSlotHdr::GetSerializedSize() const { return SerializedSizeOf(m_table.tableSize); }

std::uint64_t CSlotHdr::SerializedSizeOf(std::uint64_t entries) {
  // The fixed part is 120 bytes and does not count the four bytes of the used count. The sum is
  // always 8 above a multiple of 16, so rounding up adds at least 8 bytes and the whole image
  // fits. With 512 entries, 8312 becomes 12288.
  const std::uint64_t used = kFixedPartSize + kEntrySize * entries;
  return (used + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
}

void CSlotHdr::Dump(const CDumpIndent& indent, std::ostream& out) const {
  const std::string& at = indent.GetText();
  const CDumpIndent inner(indent, 1);
  // This is the checksum of the current fields, not one remembered from the slot.
  out << at << "CRC: " << CalcCrc() << '\n';
  out << at << "Contains snapshot: " << m_containsSnapshot << '\n';
  if (m_containsSnapshot != 0) {
    out << at << "Snapshot descriptor" << '\n';
    out << at << "{" << '\n';
    m_snapshot.Dump(inner, out);
    out << at << "}" << '\n';
  }
  out << at << "Allocated banks: " << '\n';
  out << at << "{" << '\n';
  m_table.Dump(inner, out);
  out << at << "}" << '\n';
}

// --- Parse and serialise ----------------------------------------------------

std::shared_ptr<CSlotHdrRw> CSlotHdrRw::CreateEmpty(std::int32_t slotFormat) {
  return std::make_shared<CSlotHdrRw>(std::make_shared<CSlotHdr>(slotFormat));
}

// Size by the format's own table; a parsed header that declared another table size serialises to
// its own size instead.
std::uint64_t CSlotHdrRw::GetSlotSize(std::int32_t slotFormat) {
  return CSlotHdr::SerializedSizeOf(CSlotHdr::GetTableSize(slotFormat));
}

std::shared_ptr<CSlotHdrRw> CSlotHdrRw::Parse(std::int32_t slotFormat, const void* data, std::uint64_t size) {
  return ParseHeader(slotFormat, data, size, false);
}

// Tells how many leading bytes of a slot hold every used entry, so that a caller can do with less
// than the whole slot. Returns 0 when the start is too short or its counts do not fit the format.
// The checksum is not looked at, so the answer is only a size to try with ParsePrefix.
std::uint64_t CSlotHdrRw::GetUsedPrefixSize(std::int32_t slotFormat, const void* data, std::uint64_t size) {
  if (size < CSlotHdr::kTableOffset) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint32_t formatSize = CSlotHdr::GetTableSize(slotFormat);
  // The table size is the last field of the fixed part, and the used count follows it directly.
  const auto declaredSize = util::load_le<std::uint32_t>(bytes + CSlotHdr::kFixedPartSize - sizeof(std::uint32_t));
  const auto used = util::load_le<std::uint32_t>(bytes + CSlotHdr::kFixedPartSize);
  if (declaredSize != formatSize || used > std::min(formatSize, CSlotHdr::kMaxUsedBanks)) return 0;
  const std::uint64_t usedEnd = CSlotHdr::kTableOffset + kEntrySize * used;
  // 10 used entries end at 284 and give 4096; 300 end at 4924 and give 8192. The minimum keeps the
  // result within the slot.
  return std::min((usedEnd + kSlotAlign - 1) / kSlotAlign * kSlotAlign, GetSlotSize(slotFormat));
}

// Parses without logging, and the checksum takes the bytes past the prefix as zero. A slot with
// other bytes there fails the check although it may be intact, so nullptr calls for a full Parse,
// not for giving the slot up.
std::shared_ptr<CSlotHdrRw> CSlotHdrRw::ParsePrefix(std::int32_t slotFormat, const void* data, std::uint64_t size) {
  if (size < CSlotHdr::kTableOffset) return nullptr;
  return ParseHeader(slotFormat, data, size, true);
}

std::shared_ptr<CSlotHdrRw> CSlotHdrRw::ParseHeader(std::int32_t slotFormat, const void* data, std::uint64_t size,
                                                    bool quiet) {
  // The reads ahead of the try block are not covered by its handler: an exception from them
  // reaches the caller instead of becoming nullptr.
  util::le_reader_t reader(data, size);
  const auto declaredCrc = reader.read<std::uint32_t>();
  auto header = std::make_shared<CSlotHdr>(slotFormat);
  header->m_containsSnapshot = reader.read<std::uint32_t>();
  reader.read_bytes(&header->m_snapshot, sizeof(SMetaSnapshot));
  try {
    const auto declaredSize = reader.read<std::uint32_t>();
    const std::uint64_t formatSize = header->m_table.tableSize;
    if (declaredSize != formatSize) {
      // A prefix is measured by the format's table size, so a slot that declares another one is
      // left to the full parse.
      if (quiet) return nullptr;
      logging::channels::stg().info(
          util::str_format("The specified maximum number of stored banks (%1) does not match to supported limit (%2).",
                           declaredSize, formatSize));
      // The bound comes before the size is taken over, because that size sets how far the checksum
      // runs and how large the header serialises.
      if (declaredSize > CSlotHdr::kMaxDeclaredBanks) throw CMetaCorruptedExc("Invalid max banks count.");
      // The declared size replaces the format's, so the checksum covers the same range the writer
      // covered.
      header->m_table.tableSize = declaredSize;
    }
    const auto used = reader.read<std::uint32_t>();
    const std::uint64_t usedLimit = std::min<std::uint64_t>(header->m_table.tableSize, CSlotHdr::kMaxUsedBanks);
    // A torn header is damage like the two checks around it: the slot is
    // dropped and the other one opens the storage.
    if (used > usedLimit)
      throw CMetaCorruptedExc(util::str_format(
          "The specified number of stored banks (%1) is greater than supported limit (%2).", used, usedLimit));
    // Sized as entries come, so that a count the buffer cannot hold sizes nothing.
    for (std::uint32_t i = 0; i < used; ++i) {
      // A 4096-byte buffer has room for 248 entries after the first 124 bytes; a used count of 300
      // fails here at the 249th.
      if (reader.remaining() < kEntrySize) throw CMetaCorruptedExc("Invalid snapshot slot header.");
      reader.read_bytes(&header->m_table.entries.emplace_back(), kEntrySize);
    }
    header->m_table.used = used;
  } catch (const CMetaCorruptedExc& e) {
    // Only this exception type means a damaged header; others pass through to the caller.
    if (!quiet) logging::channels::stg().warning_exc("Failed to parse snapshot header.", e);
    return nullptr;
  }
  // Runs to the end of the declared table, not of the used entries, to match what AppendCovered
  // wrote.
  const std::uint64_t coveredEnd = CSlotHdr::kTableOffset + kEntrySize * header->m_table.tableSize;
  const std::uint32_t realCrc =
      StoredCrc(CSlotHdr::UsesCrc32c(slotFormat), static_cast<const std::uint8_t*>(data), size, coveredEnd);
  // Compared last, since the covered range is known only once the table size has been read and
  // bounded. No header is returned before this check has passed.
  if (realCrc != declaredCrc) {
    if (!quiet)
      logging::channels::stg().info(
          util::str_format("Metadata declared CRC: \"%1\". Real CRC: \"%2\".", declaredCrc, realCrc));
    return nullptr;
  }
  return std::make_shared<CSlotHdrRw>(header);
}

std::vector<std::uint8_t> CSlotHdrRw::Serialize(const CSlotHdrRw& holder) {
  const CSlotHdr& header = *holder.GetHdr();
  std::vector<std::uint8_t> covered;
  header.AppendCovered(covered);
  // Runs over the same bytes as the copy above, as the header does not change in between.
  const std::uint32_t crc = header.CalcCrc();
  // Zero-filled up to the slot boundary. The length follows the header's own table size, which
  // FitTable or a parse may have set apart from the format's.
  std::vector<std::uint8_t> out(header.GetSerializedSize(), 0);
  util::store_le(out.data(), crc);
  std::memcpy(out.data() + sizeof(crc), covered.data(), covered.size());
  return out;
}

}  // namespace stglib::tstg
