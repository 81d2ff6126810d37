// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "StgLib/stglib/shared/util/stg_version_traits.h"

namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {
class CDumpIndent;
}

namespace stglib::synthesized::storage {

// A synthesized storage file: the header page at offset 0, then regions taken one after another
// from the file EOF (metadata banks, real data areas, synthetic data pages). Regions are never
// freed or moved. Every value is little-endian and packed.
inline constexpr shared::stg_version_t kSynthesizedStgVersion = shared::kStgVersionSynthesized;
inline constexpr std::uint32_t kSynthesizedFormatVersion = 8;
inline constexpr std::uint64_t kHeaderPageSize = 4096;
inline constexpr std::uint64_t kHeaderRecordSize = 3424;
inline constexpr std::uint32_t kMaxMetaBanks = 280;
inline constexpr std::uint32_t kDefaultBankSize = 0x10000;
inline constexpr std::uint32_t kFileAllocationAlignment = 4096;
// Banks are read whole into memory; a bank size beyond this is damage, not a choice of a writer.
inline constexpr std::uint32_t kMaxBankSize = 16 * 1024 * 1024;
inline constexpr std::uint64_t kInvalidBankOffset = ~std::uint64_t{0};

#pragma pack(push, 1)
struct SMetaBankRecord {
  std::uint32_t crc;     // CRC-32 of the bank's whole buffer
  std::uint64_t offset;  // in-file offset of the bank
};

struct SSynthesizedStgHeader {
  std::uint32_t stgVersion;              // 0x000
  std::uint32_t synthesizedVersion;      // 0x004
  std::uint32_t banksCount;              // 0x008
  std::uint32_t bankSize;                // 0x00C
  std::uint32_t reserved1;               // 0x010
  std::uint64_t fileEof;                 // 0x014
  std::uint32_t allocationAlignment;     // 0x01C
  std::uint64_t virtualSize;             // 0x020
  std::uint32_t headerCrc;               // 0x028, taken as 0 while the CRC is computed
  std::uint8_t reserved2[20];            // 0x02C
  SMetaBankRecord banks[kMaxMetaBanks];  // 0x040
};
#pragma pack(pop)

static_assert(sizeof(SMetaBankRecord) == 12);
static_assert(sizeof(SSynthesizedStgHeader) == kHeaderRecordSize);
static_assert(offsetof(SSynthesizedStgHeader, fileEof) == 0x14);
static_assert(offsetof(SSynthesizedStgHeader, virtualSize) == 0x20);
static_assert(offsetof(SSynthesizedStgHeader, headerCrc) == 0x28);
static_assert(offsetof(SSynthesizedStgHeader, banks) == 0x40);

// Where each bank lives, kept in the 672 bytes behind the header record (which the header CRC
// does not cover and which readers of the header record ignore). A bank rewritten in place can
// be torn by a crash while the header on disk still holds its old CRC, so each bank gets a pair
// of adjacent regions, allocated once, and a flush writes the half the stored header does not
// point at. A page without this table (zeroed tail, damaged table) means every bank has one
// region; such a bank moves to a new pair at its next write.
//
//   3424  u32 magic "BRGN"
//   3428  u32 CRC-32 of the header CRC field (u32) followed by the bytes from 3432 to 3716
//   3432  u32 banks count the table describes (equals the record's banks count)
//   3436  280 x u8 region of bank i: 0 one region, 1 first half of a pair, 2 second half
enum class EBankRegion : std::uint8_t { Single = 0, PairFirst = 1, PairSecond = 2 };
inline constexpr std::uint32_t kBankRegionsMagic = 0x4E475242;
inline constexpr std::uint64_t kBankRegionsOffset = kHeaderRecordSize;
inline constexpr std::uint64_t kBankRegionsSize = 12 + kMaxMetaBanks;
static_assert(kBankRegionsOffset + kBankRegionsSize <= kHeaderPageSize);

// The first byte behind the last allocated region. Allocation rounds nothing; the alignment is
// only recorded.
class CFileEof {
 public:
  CFileEof(std::uint64_t eof, std::uint64_t alignment) : m_eof(eof), m_alignment(alignment) {}
  std::uint64_t Get() const { return m_eof; }
  std::uint64_t GetAlignment() const { return m_alignment; }
  // Returns the current EOF and moves it size bytes on.
  std::uint64_t Allocate(std::uint64_t size);

 private:
  std::uint64_t m_eof;
  std::uint64_t m_alignment;
};

// End of the highest virtual range written so far; never lowered.
class CVirtualFileEof {
 public:
  explicit CVirtualFileEof(std::uint64_t size) : m_size(size) {}
  std::uint64_t Get() const { return m_size; }
  void Advance(std::uint64_t newSize);

 private:
  std::uint64_t m_size;
};

// The header of an open synthesized storage: the record as last loaded or stored, live bank
// records, and the two end-of-file counters shared with the storage's writers. The counters are
// copied into the record only when the header is stored. No lock: one thread at a time.
class CMetaHeader {
 public:
  static std::shared_ptr<CMetaHeader> CreateNew(std::uint32_t bankSize = kDefaultBankSize);
  static std::shared_ptr<CMetaHeader> Load(shared::IStgFile& file);
  // The header from `file`, the regions it counts lying in files that together reach
  // `storageEnd` bytes (a storage whose data and metadata are two files).
  static std::shared_ptr<CMetaHeader> Load(shared::IStgFile& file, std::uint64_t storageEnd);
  void Store(shared::IStgFile& file);
  void Dump(const tstg::CDumpIndent& level, std::ostream& out) const;

  std::uint32_t GetBanksCount() const { return m_record.banksCount; }
  std::uint32_t GetBankSize() const { return m_record.bankSize; }
  std::uint32_t GetBankCrc(std::uint32_t bank) const;
  void SetBankCrc(std::uint32_t bank, std::uint32_t crc);
  std::uint64_t GetBankOffset(std::uint32_t bank) const;
  EBankRegion GetBankRegion(std::uint32_t bank) const;
  // The other half of the bank's pair; kInvalidBankOffset for a single region.
  std::uint64_t GetBankPartnerOffset(std::uint32_t bank) const;
  // Appends a bank record with a new pair of regions taken from the file EOF.
  void AllocateBank();
  // Chooses where bank `bank` is written next, a region the stored header does not point at,
  // allocating a pair for a bank that has a single region; the live record points there after.
  std::uint64_t PrepareBankWrite(std::uint32_t bank);

  const std::shared_ptr<CFileEof>& GetFileEof() const { return m_fileEof; }
  const std::shared_ptr<CVirtualFileEof>& GetVirtualFileEof() const { return m_virtualEof; }
  // The record's fields as last loaded or stored (the dump's view).
  const SSynthesizedStgHeader& GetRecord() const { return m_record; }

 private:
  struct stored_state_t {
    std::uint32_t banksCount = 0;
    std::array<std::uint64_t, kMaxMetaBanks> offsets{};
    std::array<EBankRegion, kMaxMetaBanks> regions{};
  };

  CMetaHeader(const SSynthesizedStgHeader& record, const std::array<EBankRegion, kMaxMetaBanks>& regions);
  void RememberStored();

  SSynthesizedStgHeader m_record;
  std::array<EBankRegion, kMaxMetaBanks> m_regions;
  // What the header page on disk says; the live record may point elsewhere until the next Store.
  stored_state_t m_stored;
  std::shared_ptr<CFileEof> m_fileEof;
  std::shared_ptr<CVirtualFileEof> m_virtualEof;
};

// The header CRC of a record: CRC-32 of its bytes with the CRC field taken as 0.
std::uint32_t CalcHeaderCrc(const SSynthesizedStgHeader& record);

}  // namespace stglib::synthesized::storage
