// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

// The header of a snapshot slot: the two slots lie behind the storage's
// format header page and each starts with this (little-endian):
//
//   0             u32 checksum of bytes 4 up to 124 + 16 x N
//   4             u32 contains-snapshot word (0: no snapshot; written as 1)
//   8             108 bytes SMetaSnapshot
//   116           u32 N, bank table entries
//   120           u32 U, used entries, U <= N
//   124           N x SSlotBankEntry; entries from U on are zero
//   124 + 16 x N  zero up to the slot size
//
// The slot format (0, 5 or 9, from the format header) fixes N, the slot size
// and the checksum (kSlotFormatTable). It is a number of its own, not the
// storage's format version.
namespace stglib::tstg {

class CDumpIndent;

#pragma pack(push, 1)

struct SSlotBankEntry {
  std::uint32_t crc;  // of the bank as stored
  std::uint64_t offset;
  std::uint32_t size;
};

struct SDirRootRef {
  std::uint64_t rootFolderPage;
  std::uint64_t childrenCount;
};

struct SBlocksStoreRef {
  std::uint64_t blocksRootPage;
  std::uint64_t blocksCount;
  std::uint64_t freeTreeRootPage;
  std::uint64_t dedupTreeRootPage;
  // Nothing reads or writes these two besides the copy from snapshot to
  // snapshot: values a storage holds there are kept.
  std::uint64_t fifthRef;
  std::uint64_t sixthRef;
};

struct SCryptoStoreRef {
  std::uint64_t firstPage;    // -1: no crypto store
  std::uint64_t reserved[2];  // kept, not compared
};

struct SObjectRefs {
  SDirRootRef dirRoot;
  SBlocksStoreRef blocksStore;
  SCryptoStoreRef cryptoStore;
};

struct SMetaSnapshot {
  std::uint64_t version;
  std::uint64_t storageEof;
  std::uint32_t banksCount;
  SObjectRefs refs;

  // The values of a new header: zeros, every page reference -1.
  void InitDefault();
  // Version, end of file, bank count and every reference but the crypto
  // store's reserved words.
  bool Equals(const SMetaSnapshot& other) const;
  void Dump(const CDumpIndent& indent, std::ostream& out) const;
};

#pragma pack(pop)

static_assert(sizeof(SSlotBankEntry) == 16);
static_assert(sizeof(SObjectRefs) == 88);
static_assert(sizeof(SMetaSnapshot) == 108);

struct CSlotBanksTable {
  std::uint32_t used = 0;
  std::uint32_t tableSize = 0;  // N
  // Entries 0 up to at least used - 1; the rest of the N, zero, are not held: a table of the
  // larger slot formats is half a megabyte, of which a storage uses a few entries.
  std::vector<SSlotBankEntry> entries;

  void Dump(const CDumpIndent& indent, std::ostream& out) const;
};

// One slot's header in memory. No lock: the slot's owner serialises its use.
class CSlotHdr {
 public:
  static constexpr std::uint32_t kMaxUsedBanks = 0x7F00;
  // A header may declare a table of another size than its slot format's;
  // above this it is damaged.
  static constexpr std::uint32_t kMaxDeclaredBanks = 65440;
  static constexpr std::uint64_t kFixedPartSize = 120;  // covered bytes before the table
  static constexpr std::uint64_t kTableOffset = 124;

  // A new header: contains a snapshot, default descriptor, N zero entries (none held).
  // An unknown slot format is refused.
  explicit CSlotHdr(std::int32_t slotFormat);

  // N of a slot format; "Unknown slot format: "%1"." for any other.
  static std::uint32_t GetTableSize(std::int32_t slotFormat);
  // Whether the header's checksum is CRC-32C; refuses an unknown slot format as GetTableSize does.
  static bool UsesCrc32c(std::int32_t slotFormat);

  std::int32_t GetSlotFormat() const { return m_slotFormat; }
  bool ContainsSnapshot() const { return m_containsSnapshot != 0; }
  std::uint32_t GetContainsSnapshotWord() const { return m_containsSnapshot; }
  const SMetaSnapshot& GetSnapshot() const { return m_snapshot; }
  void SetSnapshot(const SMetaSnapshot& snapshot);
  const CSlotBanksTable& GetBankTable() const { return m_table; }

  // N, but never above 32512.
  std::uint32_t GetMaxBankCount() const;
  std::uint32_t GetUsedBankCount() const { return m_table.used; }
  // Entry U with CRC 0; U grows by one.
  void AddBank(std::uint64_t offset, std::uint32_t size);
  // Indexes are checked against N, not U.
  const SSlotBankEntry& GetBankEntry(std::uint64_t index) const;
  std::uint32_t GetBankCrc(std::uint64_t index) const;
  // Keeps the offset.
  void SetBankEntry(std::uint64_t index, std::uint32_t size, std::uint32_t crc);
  // Gives the table N entries when the used ones fit (false otherwise), so
  // that a header that declared another N is written back at its slot's size.
  bool FitTable(std::uint32_t entries);

  // The checksum of the header as it would be written.
  std::uint32_t CalcCrc() const;
  // 120 + 16 x N rounded up to 4096.
  std::uint64_t GetSerializedSize() const;
  // The slot size of a table of that many entries.
  static std::uint64_t SerializedSizeOf(std::uint64_t entries);
  void Dump(const CDumpIndent& indent, std::ostream& out) const;

  // The covered bytes in order: word, descriptor, N, U, N entries.
  void AppendCovered(std::vector<std::uint8_t>& out) const;

 private:
  friend class CSlotHdrRw;

  void CheckIndex(std::uint64_t index) const;

  std::int32_t m_slotFormat;
  std::uint32_t m_containsSnapshot = 1;
  SMetaSnapshot m_snapshot;
  CSlotBanksTable m_table;
};

// Parses and serialises slot headers; holds the one shared header that the
// slot code keeps.
class CSlotHdrRw {
 public:
  explicit CSlotHdrRw(std::shared_ptr<CSlotHdr> header) : m_header(std::move(header)) {}

  const std::shared_ptr<CSlotHdr>& GetHdr() const { return m_header; }

  static std::shared_ptr<CSlotHdrRw> CreateEmpty(std::int32_t slotFormat);
  static std::uint64_t GetSlotSize(std::int32_t slotFormat);
  // The slot's bytes as read from the storage. A damaged header (declared
  // table too large, too many used banks, table cut short, checksum mismatch)
  // is logged and gives an empty holder (null), so that the other slot is
  // used; only a buffer shorter than the fixed part fails.
  static std::shared_ptr<CSlotHdrRw> Parse(std::int32_t slotFormat, const void* data, std::uint64_t size);
  // For a slot read only up to its used entries: how many of its first bytes hold them (whole
  // pages, at most the slot size), read from a buffer of at least its fixed part; 0 when the
  // header declares a table of another size than its slot format's or too many used entries.
  static std::uint64_t GetUsedPrefixSize(std::int32_t slotFormat, const void* data, std::uint64_t size);
  // The first bytes of a slot: the header only when the checksum of those bytes followed by zeros
  // up to the end of the covered part is the declared one. Logs nothing: on null the caller reads
  // the slot whole and parses it with Parse.
  static std::shared_ptr<CSlotHdrRw> ParsePrefix(std::int32_t slotFormat, const void* data, std::uint64_t size);
  static std::vector<std::uint8_t> Serialize(const CSlotHdrRw& holder);

 private:
  static std::shared_ptr<CSlotHdrRw> ParseHeader(std::int32_t slotFormat, const void* data, std::uint64_t size,
                                                 bool quiet);

  std::shared_ptr<CSlotHdr> m_header;
};

enum class ESlotHdrCrc { Crc32, Crc32c };

// What a slot format fixes besides the slot size, which follows from N.
struct SSlotFormatTraits {
  std::int32_t slotFormat;
  std::uint32_t tableSize;  // N
  ESlotHdrCrc crc;
};

// Every slot format a storage may have; only the newest uses CRC-32C.
inline constexpr std::array<SSlotFormatTraits, 3> kSlotFormatTable = {{
    {0, 248, ESlotHdrCrc::Crc32},
    {5, CSlotHdr::kMaxUsedBanks, ESlotHdrCrc::Crc32},
    {9, CSlotHdr::kMaxUsedBanks, ESlotHdrCrc::Crc32c},
}};

// The row of a slot format; nullptr for one this library does not know.
constexpr const SSlotFormatTraits* FindSlotFormatTraits(std::int64_t slotFormat) {
  for (const SSlotFormatTraits& row : kSlotFormatTable)
    if (row.slotFormat == slotFormat) return &row;
  return nullptr;
}

}  // namespace stglib::tstg
