// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// What the format version word decides, one row per version. Every choice that hangs on the
// version is looked up here, so a new version is one new row and nothing else compares version
// numbers.
namespace stglib::shared {

// The version word: the little-endian u32 at the start of every storage file, and of the storage
// inside a synthesized file.
using stg_version_t = std::uint32_t;

enum class EStgFamily : std::uint8_t { Unknown, Legacy, Current };
enum class EStgAccess : std::uint8_t { NoAccess, ReadOnly, ReadWrite };
// Metadata banks: the plain image, or the encryptable one in its wide or compact size.
enum class EBankLayout : std::uint8_t { Plain, Wide, Compact };
enum class EBankCrc : std::uint8_t { Crc32, Crc32c };
// Metadata vectors: pages chained through their headers, or reached through a page table.
enum class EVecForm : std::uint8_t { Chained, PageTable };
// Block descriptors of files, patches and the blocks table: the first records, or the V7 ones
// that carry a key-set id.
enum class EDescriptorWidth : std::uint8_t { Narrow, V7 };
// What makes a storage of this version writable: nothing, the conversion of a legacy storage
// into the current format, or a new version word in place.
enum class EStgUpgrade : std::uint8_t { NoUpgrade, FromLegacy, VersionWord };
// The header of a legacy directory: none outside the legacy format; the first form (SHA-256
// digests, no source sizes); or the named form (the digest engine's name and size follow the
// version word, source sizes are recorded, and an RBK file ends its last FIB with a stop marker).
enum class ELegacyHeader : std::uint8_t { None, First, Named };

struct SStgVersionTraits {
  stg_version_t version;
  EStgFamily family;
  EStgAccess access;
  // The file is a partition layer around a storage of the same version.
  bool synthesized;
  EBankLayout bankLayout;
  EBankCrc bankCrc;
  EVecForm vecForm;
  EDescriptorWidth descriptors;
  // Keeps key sets; its banks and blocks may be encrypted.
  bool keyed;
  // The format page holds the id of the storage's external block store.
  bool externalId;
  // The slot format a storage formatted at this version gets; none where new storages of it
  // are not made.
  std::optional<std::uint32_t> newSlotFormat;
  EStgUpgrade upgrade;
  ELegacyHeader legacyHeader;
};

inline constexpr stg_version_t kStgVersionLegacy0 = 0;
inline constexpr stg_version_t kStgVersionLegacy1 = 1;
inline constexpr stg_version_t kStgVersion4 = 4;
inline constexpr stg_version_t kStgVersion5 = 5;
inline constexpr stg_version_t kStgVersion7 = 7;
inline constexpr stg_version_t kStgVersion9 = 9;
inline constexpr stg_version_t kStgVersion10 = 10;
inline constexpr stg_version_t kStgVersion11 = 11;
inline constexpr stg_version_t kStgVersion12 = 12;
inline constexpr stg_version_t kStgVersionSynthesized = 0x10008;

// Version 4 becomes writable by taking this version word.
inline constexpr stg_version_t kStgVersionWordUpgradeTarget = kStgVersion5;
// The version new storages and clones are made at, unless an option holds them lower.
inline constexpr stg_version_t kStgVersionNewest = kStgVersion12;

namespace detail {
constexpr std::array<SStgVersionTraits, 10> MakeStgVersionTable() {
  using enum EStgFamily;
  using enum EStgAccess;
  using enum EBankLayout;
  using enum EBankCrc;
  using enum EVecForm;
  using enum EDescriptorWidth;
  using enum EStgUpgrade;
  using enum ELegacyHeader;
  constexpr std::optional<std::uint32_t> noSlot;
  // clang-format off
  return {{
    // version               family   access     synth  banks    crc     vectors    descr.  keyed  extId  slot    upgrade      legacy
    {kStgVersionLegacy0,     Legacy,  ReadOnly,  false, Plain,   Crc32,  Chained,   Narrow, false, false, noSlot, NoUpgrade,   First},
    {kStgVersionLegacy1,     Legacy,  ReadOnly,  false, Plain,   Crc32,  Chained,   Narrow, false, false, noSlot, FromLegacy,  Named},
    {kStgVersion4,           Current, ReadOnly,  false, Plain,   Crc32,  Chained,   Narrow, false, false, noSlot, VersionWord, None},
    {kStgVersion5,           Current, ReadWrite, false, Plain,   Crc32,  Chained,   Narrow, false, false, noSlot, NoUpgrade,   None},
    {kStgVersion7,           Current, ReadWrite, false, Wide,    Crc32,  Chained,   V7,     true,  false, 5u,     NoUpgrade,   None},
    {kStgVersion9,           Current, ReadWrite, false, Wide,    Crc32c, Chained,   V7,     true,  false, 9u,     NoUpgrade,   None},
    {kStgVersion10,          Current, ReadWrite, false, Wide,    Crc32c, Chained,   V7,     true,  true,  9u,     NoUpgrade,   None},
    {kStgVersion11,          Current, ReadWrite, false, Compact, Crc32c, Chained,   V7,     true,  true,  9u,     NoUpgrade,   None},
    {kStgVersion12,          Current, ReadWrite, false, Compact, Crc32c, PageTable, V7,     true,  true,  9u,     NoUpgrade,   None},
    {kStgVersionSynthesized, Current, ReadWrite, true,  Compact, Crc32c, PageTable, V7,     true,  true,  9u,     NoUpgrade,   None},
  }};
  // clang-format on
}
}  // namespace detail

inline constexpr std::array<SStgVersionTraits, 10> kStgVersionTable = detail::MakeStgVersionTable();

namespace detail {
// Rules every row keeps; a row that breaks one stops the build. Encryption needs the key-set id
// of the V7 descriptors and the encryptable bank image; the external id, the page tables and the
// compact banks came after encryption; only the current format is formatted or converted into.
constexpr bool IsConsistentRow(const SStgVersionTraits& row) {
  const bool v7 = row.descriptors == EDescriptorWidth::V7;
  const bool encryptable = row.bankLayout != EBankLayout::Plain;
  if (row.keyed != v7 || row.keyed != encryptable) return false;
  if ((row.externalId || row.vecForm == EVecForm::PageTable || row.bankLayout == EBankLayout::Compact) && !row.keyed)
    return false;
  if (row.newSlotFormat && (row.family != EStgFamily::Current || row.access != EStgAccess::ReadWrite)) return false;
  if (row.family == EStgFamily::Legacy && (row.keyed || row.synthesized || row.upgrade == EStgUpgrade::VersionWord))
    return false;
  if ((row.family == EStgFamily::Legacy) != (row.legacyHeader != ELegacyHeader::None)) return false;
  return row.family != EStgFamily::Unknown;
}

constexpr bool IsConsistentTable(const std::array<SStgVersionTraits, 10>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!IsConsistentRow(table[i])) return false;
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i].version == table[j].version) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::IsConsistentTable(kStgVersionTable));

// What an unknown version word gets: nothing opens, formats or upgrades it, and the layout
// choices fall to the first forms.
inline constexpr SStgVersionTraits kUnknownStgVersionTraits = {.version = 0,
                                                               .family = EStgFamily::Unknown,
                                                               .access = EStgAccess::NoAccess,
                                                               .synthesized = false,
                                                               .bankLayout = EBankLayout::Plain,
                                                               .bankCrc = EBankCrc::Crc32,
                                                               .vecForm = EVecForm::Chained,
                                                               .descriptors = EDescriptorWidth::Narrow,
                                                               .keyed = false,
                                                               .externalId = false,
                                                               .newSlotFormat = std::nullopt,
                                                               .upgrade = EStgUpgrade::NoUpgrade,
                                                               .legacyHeader = ELegacyHeader::None};

// The row of `version`; nullptr for a version this library does not know.
constexpr const SStgVersionTraits* FindStgVersionTraits(stg_version_t version) {
  for (const SStgVersionTraits& row : kStgVersionTable)
    if (row.version == version) return &row;
  return nullptr;
}

// By value: a reference reached through a pointer is not a constant expression in
// builds with the undefined-behaviour sanitizer.
constexpr SStgVersionTraits GetStgVersionTraits(stg_version_t version) {
  for (const SStgVersionTraits& row : kStgVersionTable)
    if (row.version == version) return row;
  return kUnknownStgVersionTraits;
}

// The questions asked of a version word in more than one place.
constexpr bool IsLegacyStgVersion(stg_version_t version) {
  return GetStgVersionTraits(version).family == EStgFamily::Legacy;
}
// A storage of the current format that opens read-only.
constexpr bool IsReadableStgVersion(stg_version_t version) {
  const SStgVersionTraits& row = GetStgVersionTraits(version);
  return row.family == EStgFamily::Current && row.access != EStgAccess::NoAccess;
}
// A storage of the current format that opens read/write.
constexpr bool IsWritableStgVersion(stg_version_t version) {
  const SStgVersionTraits& row = GetStgVersionTraits(version);
  return row.family == EStgFamily::Current && row.access == EStgAccess::ReadWrite;
}
constexpr ELegacyHeader GetLegacyHeader(stg_version_t version) { return GetStgVersionTraits(version).legacyHeader; }
constexpr bool IsKeyedStgVersion(stg_version_t version) { return GetStgVersionTraits(version).keyed; }
constexpr bool IsSynthesizedStgVersion(stg_version_t version) { return GetStgVersionTraits(version).synthesized; }
constexpr bool IsV7DescriptorStgVersion(stg_version_t version) {
  return GetStgVersionTraits(version).descriptors == EDescriptorWidth::V7;
}
// The blocks table took the V7 records with version 7, and keeps them in every later version,
// also one this library does not know.
constexpr bool IsV7BlocksTableStgVersion(stg_version_t version) {
  const SStgVersionTraits* row = FindStgVersionTraits(version);
  return row != nullptr ? row->descriptors == EDescriptorWidth::V7 : version >= kStgVersion7;
}

// The version a new storage is made at when an option caps versions at `cap` (0: no cap): the
// cap can only lower the version, never raise it.
constexpr stg_version_t CapStgVersion(stg_version_t requested, stg_version_t cap) {
  return cap == 0 || cap >= requested ? requested : cap;
}

static_assert(IsWritableStgVersion(kStgVersionWordUpgradeTarget));
static_assert(GetStgVersionTraits(kStgVersionNewest).newSlotFormat.has_value());

}  // namespace stglib::shared
