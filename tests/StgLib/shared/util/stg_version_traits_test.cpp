// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/stg_version_traits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace stglib::shared {
namespace {

// What the factory, the key-set readers and the format page ask of a version word, for every
// version the library knows and for neighbours it does not.
struct version_case_t {
  stg_version_t version;
  // True for words 0 and 1 alone. Both are known to the library yet not readable, so a caller must
  // not take "known" to mean "can be opened".
  bool legacy;
  bool readable;
  // Each writable row is readable too, but not the reverse: version 4 can be read, cannot be
  // written, and is the row with the VersionWord upgrade.
  bool writable;
  bool keyed;
  bool synthesized;
  bool externalId;
  // Holds a value exactly in the keyed rows: 5 for version 7 and 9 for the later ones. An unkeyed
  // version has no slot format, and nullopt keeps that apart from a format numbered 0.
  std::optional<std::uint32_t> newSlotFormat;
  EStgUpgrade upgrade;
};

constexpr EStgUpgrade kNo = EStgUpgrade::NoUpgrade;

// Rows are filled by position, so a new field must take the same place in the struct and in each
// row. The unknown neighbours matter as much as the known versions: 8 lies between the writable 7
// and 9 and still answers false throughout, which a plain range check would get wrong.
const version_case_t kCases[] = {
    // version  legacy readable writable keyed  synth  extId  slot          upgrade
    {0, true, false, false, false, false, false, std::nullopt, kNo},
    {1, true, false, false, false, false, false, std::nullopt, EStgUpgrade::FromLegacy},
    {2, false, false, false, false, false, false, std::nullopt, kNo},
    {3, false, false, false, false, false, false, std::nullopt, kNo},
    {4, false, true, false, false, false, false, std::nullopt, EStgUpgrade::VersionWord},
    {5, false, true, true, false, false, false, std::nullopt, kNo},
    {6, false, false, false, false, false, false, std::nullopt, kNo},
    {7, false, true, true, true, false, false, 5u, kNo},
    {8, false, false, false, false, false, false, std::nullopt, kNo},
    {9, false, true, true, true, false, false, 9u, kNo},
    {10, false, true, true, true, false, true, 9u, kNo},
    {11, false, true, true, true, false, true, 9u, kNo},
    {12, false, true, true, true, false, true, 9u, kNo},
    {13, false, false, false, false, false, false, std::nullopt, kNo},
    {0x10007, false, false, false, false, false, false, std::nullopt, kNo},
    {0x10008, false, true, true, true, true, true, 9u, kNo},
    {0x08000100, false, false, false, false, false, false, std::nullopt, kNo},
    {0xFFFFFFFF, false, false, false, false, false, false, std::nullopt, kNo},
};

TEST(StgVersionTraits, EachVersionWordAnswersTheQuestionsOfItsFormat) {
  for (const version_case_t& c : kCases) {
    // One set of expectations serves all rows, so the trace is what tells which version word
    // failed.
    SCOPED_TRACE(c.version);
    EXPECT_EQ(IsLegacyStgVersion(c.version), c.legacy);
    EXPECT_EQ(IsReadableStgVersion(c.version), c.readable);
    EXPECT_EQ(IsWritableStgVersion(c.version), c.writable);
    EXPECT_EQ(IsKeyedStgVersion(c.version), c.keyed);
    EXPECT_EQ(IsSynthesizedStgVersion(c.version), c.synthesized);
    // This lookup returns a reference for unknown words as well. Their row answers like 13 here:
    // no external id, no slot format, no upgrade.
    const SStgVersionTraits& row = GetStgVersionTraits(c.version);
    EXPECT_EQ(row.externalId, c.externalId);
    EXPECT_EQ(row.newSlotFormat, c.newSlotFormat);
    EXPECT_EQ(row.upgrade, c.upgrade);
    // Unlike the reference lookup above, this one tells known from unknown by returning null.
    // Version 0 is found because it is legacy, although it is neither readable nor upgradable; 6
    // and 13 are not found.
    EXPECT_EQ(FindStgVersionTraits(c.version) != nullptr, c.legacy || c.readable);
  }
}

// The layout choices of the metadata: which bank image, checksum, vector form and descriptor
// records each version's storage was written with.
TEST(StgVersionTraits, LayoutChoicesFollowTheVersionThatIntroducedThem) {
  struct layout_case_t {
    stg_version_t version;
    EBankLayout banks;
    EBankCrc crc;
    EVecForm vectors;
    bool v7Descriptors;
    bool v7BlocksTable;
  };
  using enum EBankLayout;
  using enum EBankCrc;
  using enum EVecForm;
  // Unknown words are included to pin down their answers. 6, 8 and 13 all get the Plain, Crc32 and
  // Chained row, but the blocks table answer is false for 6 and true for 8 and 13, while the
  // descriptor answer is false for all three. The two predicates therefore cannot stand in for
  // each other.
  const layout_case_t cases[] = {
      {4, Plain, Crc32, Chained, false, false},          {5, Plain, Crc32, Chained, false, false},
      {6, Plain, Crc32, Chained, false, false},          {7, Wide, Crc32, Chained, true, true},
      {8, Plain, Crc32, Chained, false, true},           {9, Wide, Crc32c, Chained, true, true},
      {10, Wide, Crc32c, Chained, true, true},           {11, Compact, Crc32c, Chained, true, true},
      {12, Compact, Crc32c, PageTable, true, true},      {13, Plain, Crc32, Chained, false, true},
      {0x10008, Compact, Crc32c, PageTable, true, true},
  };
  for (const layout_case_t& c : cases) {
    SCOPED_TRACE(c.version);
    const SStgVersionTraits& row = GetStgVersionTraits(c.version);
    EXPECT_EQ(row.bankLayout, c.banks);
    EXPECT_EQ(row.bankCrc, c.crc);
    EXPECT_EQ(row.vecForm, c.vectors);
    // The last two answers come from functions that take the version word, not from the row, so
    // they are checked apart from the three fields above.
    EXPECT_EQ(IsV7DescriptorStgVersion(c.version), c.v7Descriptors);
    EXPECT_EQ(IsV7BlocksTableStgVersion(c.version), c.v7BlocksTable);
  }
}

// The legacy directory reader takes the header's form, and with it the digest engine, the source
// sizes and the RBK stop marker, from here.
TEST(StgVersionTraits, OnlyLegacyVersionWordsHaveALegacyHeader) {
  const struct {
    stg_version_t version;
    ELegacyHeader header;
  } cases[] = {
      {0, ELegacyHeader::First},         {1, ELegacyHeader::Named}, {2, ELegacyHeader::None},
      {5, ELegacyHeader::None},          {12, ELegacyHeader::None}, {0x10008, ELegacyHeader::None},
      {0xFFFFFFFF, ELegacyHeader::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(GetLegacyHeader(c.version), c.header);
  }
}

// The result is the smaller of the two words, except that a cap of 0 means no cap: 12 capped at 0
// stays 12, and 9 capped at 12 stays 9. The synthesized word 0x10008 compares as a plain number,
// so a cap of 12 brings it down to 12, while using it as a cap leaves 12 alone.
TEST(StgVersionTraits, ACapOnlyLowersTheVersionOfANewStorage) {
  const struct {
    stg_version_t requested;
    stg_version_t cap;
    stg_version_t made;
  } cases[] = {
      {12, 0, 12}, {12, 9, 9}, {12, 12, 12}, {9, 12, 9}, {5, 4, 4}, {12, 0x10008, 12}, {0x10008, 12, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " capped at " + std::to_string(c.cap));
    EXPECT_EQ(CapStgVersion(c.requested, c.cap), c.made);
  }
}

}  // namespace
}  // namespace stglib::shared
