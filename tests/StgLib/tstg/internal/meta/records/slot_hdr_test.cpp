// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace slot_hdr_test {

using testing::HasSubstr;

// All ones marks an unset page reference in a default snapshot. The reserved words of the crypto
// store are different: they default to 0.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Builds a snapshot with a distinct value in nearly every field, so that two swapped fields show
// up in the bytes. The sixthRef field and reserved[0] keep their defaults, all ones and 0. The
// JSON list below repeats these values in decimal and has to be changed together with them;
// 0x12345678900, for example, is 1250999896320 there.
SMetaSnapshot sample_snapshot() {
  SMetaSnapshot s;
  s.InitDefault();
  s.version = 41;
  s.storageEof = 0x12345678900ULL;
  s.banksCount = 3;
  s.refs.dirRoot.rootFolderPage = 0x100000002ULL;
  s.refs.dirRoot.childrenCount = 5;
  s.refs.blocksStore.blocksRootPage = 0x200000000ULL;
  s.refs.blocksStore.blocksCount = 99;
  s.refs.blocksStore.freeTreeRootPage = 0x200000001ULL;
  s.refs.blocksStore.dedupTreeRootPage = 0x100000003ULL;
  s.refs.blocksStore.fifthRef = 17;  // kept as found
  s.refs.cryptoStore.firstPage = 0x300000000ULL;
  s.refs.cryptoStore.reserved[1] = 8;
  return s;
}

// The JSON snapshot list of the builder: the descriptor's fields in layout order.
const char* kSampleSnapshotJson =
    "[41, 1250999896320, 3, 4294967298, 5, 8589934592, 99, 8589934593, 4294967299, 17, "
    "18446744073709551615, 12884901888, 0, 8]";

// Builds a header with three used banks that lie back to back from 12288: the second starts at
// 12288 + 4202496 = 4214784 and the third at 8417280. These are the offsets in sample_slot_json,
// which must describe the same header.
std::shared_ptr<CSlotHdr> sample_header(std::int32_t format) {
  auto header = std::make_shared<CSlotHdr>(format);
  header->SetSnapshot(sample_snapshot());
  header->AddBank(4096 * 3, 4202496);
  header->AddBank(4096 * 3 + 4202496, 4202496);
  header->AddBank(4096 * 3 + 2 * 4202496, 4202496);
  // AddBank takes offset and size, while SetBankEntry takes index, size and checksum and leaves
  // the offset alone. The checksums include 0xFFFFFFFF, to catch a signed or narrowed conversion.
  header->SetBankEntry(0, 4202496, 0xDEADBEEF);
  header->SetBankEntry(1, 4202496, 1);
  header->SetBankEntry(2, 4202496, 0xFFFFFFFF);
  return header;
}

// Describes sample_header to the builder. Each entry is listed as checksum, offset, size, the
// order in which the slot stores them, which is not the argument order of AddBank or SetBankEntry.
std::string sample_slot_json(std::int32_t format, const std::string& extra = "") {
  return R"([{"slot":{"format":)" + std::to_string(format) + R"(,"snapshot":)" + kSampleSnapshotJson +
         R"(,"entries":[[3735928559,12288,4202496],[1,4214784,4202496],[4294967295,8417280,4202496]])" + extra + "}}]";
}

// Copies the serialized slot into a string, the type that the builder returns, so that tests can
// compare the two and patch single bytes.
std::string serialized(const std::shared_ptr<CSlotHdr>& header) {
  const auto bytes = CSlotHdrRw::Serialize(CSlotHdrRw(header));
  return std::string(bytes.begin(), bytes.end());
}

using testsupport::same_bytes;

// Returns null when the slot is damaged and has to be dropped. A buffer too short to hold the four
// checksum bytes is different: the parse throws, and the exception passes through here.
std::shared_ptr<CSlotHdrRw> parse(std::int32_t format, const std::string& bytes) {
  return CSlotHdrRw::Parse(format, bytes.data(), bytes.size());
}

TEST(SlotHdrTest, SerialisedHeaderEqualsBytesWrittenFromTheLayout) {
  // Slot format 0 is the small slot of 4096 bytes with 248 entries; 5 and 9 share the large slot
  // of 524288 bytes with 32512 entries.
  for (std::int32_t format : {0, 5, 9}) {
    const std::string expected = metatest::build(sample_slot_json(format));
    EXPECT_EQ(expected.size(), format == 0 ? 4096u : 524288u);
    EXPECT_TRUE(same_bytes(serialized(sample_header(format)), expected)) << "slot format " << format;

    const auto parsed = parse(format, expected);
    ASSERT_TRUE(parsed) << format;
    const CSlotHdr& header = *parsed->GetHdr();
    // Equals passes over the reserved words, so a lost reserved[1] would go unnoticed here. That
    // is why it is checked by itself below.
    EXPECT_TRUE(header.GetSnapshot().Equals(sample_snapshot()));
    EXPECT_EQ(std::uint64_t{header.GetSnapshot().refs.blocksStore.fifthRef}, 17u);
    EXPECT_EQ(std::uint64_t{header.GetSnapshot().refs.cryptoStore.reserved[1]}, 8u);
    EXPECT_EQ(header.GetUsedBankCount(), 3u);
    EXPECT_EQ(header.GetBankCrc(2), 0xFFFFFFFFu);
    EXPECT_EQ(std::uint64_t{header.GetBankEntry(1).offset}, 4214784u);
    EXPECT_TRUE(same_bytes(serialized(parsed->GetHdr()), expected)) << "a parsed header writes back the same bytes";
  }
}

TEST(SlotHdrTest, NewHeaderDefaultsAndSizes) {
  const auto empty = CSlotHdrRw::CreateEmpty(9);
  const CSlotHdr& header = *empty->GetHdr();
  EXPECT_TRUE(header.ContainsSnapshot());
  EXPECT_EQ(header.GetMaxBankCount(), 32512u);
  EXPECT_EQ(header.GetUsedBankCount(), 0u);
  EXPECT_EQ(std::uint64_t{header.GetSnapshot().refs.dirRoot.rootFolderPage}, kNone);
  EXPECT_EQ(std::uint64_t{header.GetSnapshot().refs.blocksStore.sixthRef}, kNone);
  EXPECT_EQ(std::uint64_t{header.GetSnapshot().refs.cryptoStore.reserved[0]}, 0u);

  const auto bytes = CSlotHdrRw::Serialize(*empty);
  ASSERT_EQ(bytes.size(), 524288u);
  // The table starts at offset 124. With no used entries, everything from there to the end of the
  // slot, table and padding alike, must be zero and not uninitialised memory.
  for (std::size_t i = 124; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  const auto again = CSlotHdrRw::Parse(9, bytes.data(), bytes.size());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetHdr()->CalcCrc(), header.CalcCrc());

  EXPECT_EQ(CSlotHdrRw::GetSlotSize(0), 4096u);
  EXPECT_EQ(CSlotHdrRw::GetSlotSize(5), 524288u);
  const auto zero = CSlotHdrRw::Serialize(*CSlotHdrRw::CreateEmpty(0));
  EXPECT_EQ(zero.size(), 4096u);
  EXPECT_EQ(124u + 16u * 248u, 4092u) << "four bytes of padding at the end";

  EXPECT_THAT(testsupport::what_of([] { CSlotHdr header(7); }), HasSubstr("Unknown slot format: \"7\"."));
}

TEST(SlotHdrTest, ChecksumFollowsTheSlotFormat) {
  struct format_case_t {
    std::int32_t format;
    bool crc32c;
  };
  // The slot format is not the storage's version: version 7 writes slot format 5, with CRC-32.
  for (const format_case_t& c : {format_case_t{0, false}, format_case_t{5, false}, format_case_t{9, true}}) {
    SCOPED_TRACE(c.format);
    const auto header = sample_header(c.format);
    // The expected checksum is worked out here from the covered bytes with the plain CRC
    // functions, so the choice of algorithm in CalcCrc is tested and not merely repeated.
    std::vector<std::uint8_t> covered;
    header->AppendCovered(covered);
    const std::uint32_t expected =
        c.crc32c ? CalcCrc32c(covered.data(), covered.size()) : CalcCrc32(covered.data(), covered.size());
    EXPECT_EQ(header->CalcCrc(), expected);
    EXPECT_EQ(CSlotHdr::UsesCrc32c(c.format), c.crc32c);
    const std::string bytes = serialized(header);
    ASSERT_GE(bytes.size(), 4u);
    std::uint32_t declared = 0;
    // Reads a little-endian number from its highest byte down: 78 56 34 12 gives 0x12345678. The
    // cast to an unsigned byte stops a negative char from filling the upper bits with ones.
    for (int i = 3; i >= 0; --i) declared = declared << 8 | static_cast<std::uint8_t>(bytes[i]);
    EXPECT_EQ(declared, expected) << "the declared checksum leads the slot";
    EXPECT_TRUE(parse(c.format, bytes)) << "the parse checks with the same checksum";
  }
  // Slot formats 5 and 9 differ only in the checksum: the one's bytes fail the other's check.
  EXPECT_FALSE(parse(9, serialized(sample_header(5))));
  EXPECT_FALSE(parse(5, serialized(sample_header(9))));
  EXPECT_THAT(testsupport::what_of([] { CSlotHdr::UsesCrc32c(7); }), HasSubstr("Unknown slot format: \"7\"."));
}

TEST(SlotHdrTest, TableAccessIsBoundByTheTableSize) {
  CSlotHdr header(0);
  // Fills indexes 0 to 247, which is the whole table of slot format 0. The next AddBank would need
  // index 248 and has to be refused.
  for (int i = 0; i < 248; ++i) header.AddBank(i, 1);
  EXPECT_THAT(testsupport::what_of([&] { header.AddBank(0, 1); }),
              HasSubstr("Out of the array bound. Index of the requested array element: [248]. Array size: [248]."));
  EXPECT_THAT(testsupport::what_of([&] { header.GetBankEntry(248); }), HasSubstr("[248]. Array size: [248]."));
  EXPECT_THAT(testsupport::what_of([&] { header.SetBankEntry(300, 1, 1); }), HasSubstr("[300]. Array size: [248]."));
  // This header has no used entries, yet index 247 is inside its table and reads as zero. An index
  // is out of bounds from 248 on, whatever the used count is.
  CSlotHdr fresh(0);
  EXPECT_EQ(fresh.GetBankCrc(247), 0u) << "indexes are checked against N, not U";
}

// A header holds its used entries alone, yet writes, checks and gives every entry of its table.
TEST(SlotHdrTest, AnEntryPastTheUsedOnesIsWrittenAndCheckedInPlace) {
  const auto header = sample_header(9);
  // Index 20000 lies far beyond the three used entries. The entries between must read as zeros,
  // and the used count stays at 3, which is why a later parse does not bring this entry back.
  header->SetBankEntry(20000, 7, 9);
  EXPECT_EQ(header->GetBankCrc(20000), 9u);
  EXPECT_EQ(std::uint32_t{header->GetBankEntry(19999).size}, 0u);
  EXPECT_EQ(std::uint32_t{header->GetBankEntry(32511).crc}, 0u);
  const std::string bytes = serialized(header);
  ASSERT_EQ(bytes.size(), 524288u);
  std::string expected = metatest::build(sample_slot_json(9));
  // An entry is 16 bytes: checksum (4), offset (8), size (4). The offset was never set for this
  // one, so it is eight zero bytes between the 9 and the 7.
  const std::string entry = testsupport::le32(9) + std::string(8, '\0') + testsupport::le32(7);
  expected.replace(124 + 16 * 20000, 16, entry);
  // The checksum leaves out its own four bytes and runs to the end of the table, not of the slot:
  // 124 + 16 * 32512 - 4 = 520312 bytes. It must be computed after the entry has been put in and
  // before the first four bytes are replaced.
  const std::uint32_t crc = CalcCrc32c(expected.data() + 4, 124 + 16 * 32512 - 4);
  expected.replace(0, 4, testsupport::le32(crc));
  EXPECT_TRUE(same_bytes(bytes, expected));
  EXPECT_EQ(header->CalcCrc(), crc);
  // The checksum covers it as stored, but a parse reads only the used entries.
  const auto parsed = parse(9, bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::uint32_t{parsed->GetHdr()->GetBankEntry(20000).crc}, 0u);
  EXPECT_EQ(parsed->GetHdr()->GetBankCrc(2), 0xFFFFFFFFu);
  // FitTable refuses a table too small for the used entries (2 against 3) and otherwise cuts the
  // table, here to 248. What lies past the new end is lost, and the slot shrinks to 4096 bytes
  // because 124 + 16 * 248 = 4092 fits into that.
  EXPECT_FALSE(header->FitTable(2));
  EXPECT_TRUE(header->FitTable(248));
  EXPECT_EQ(header->GetSerializedSize(), 4096u);
  EXPECT_THAT(testsupport::what_of([&] { header->GetBankEntry(248); }), HasSubstr("[248]. Array size: [248]."));
  // The shortened slot still parses under format 9, since the table size is read from the slot and
  // the checksum is taken over that many entries.
  EXPECT_TRUE(parse(9, serialized(header))) << "the entry past the table is gone";
}

// Every byte the checksum covers is checked: a flip anywhere from offset 4
// to 124 + 16 x N drops the header, and bytes after that are not looked at.
TEST(SlotHdrTest, AnyFlippedCoveredByteDropsTheHeader) {
  const std::string good = metatest::build(sample_slot_json(0));
  ASSERT_TRUE(parse(0, good));
  log_capture_t log;
  // The loop starts at 4 because the bytes before it are the declared checksum itself, and it ends
  // at 4092, where the padding begins.
  for (std::size_t offset = 4; offset < 124 + 16 * 248; ++offset) {
    std::string bad = good;
    // XOR with 0xFF changes whatever value the byte had, so each round really damages the slot.
    // Storing a fixed value could leave the byte as it was.
    bad[offset] = static_cast<char>(bad[offset] ^ 0xFF);
    ASSERT_FALSE(parse(0, bad)) << "offset " << offset;
  }
  std::string padded = good;
  padded[4095] = 1;
  EXPECT_TRUE(parse(0, padded)) << "the padding is not checked";
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Metadata declared CRC: \""));
  EXPECT_THAT(text, HasSubstr("Failed to parse snapshot header."));
}

TEST(SlotHdrTest, FlipsInAWideSlotAreLoggedByCause) {
  const std::string good = metatest::build(sample_slot_json(9));
  // Parsing a slot of half a megabyte for each covered byte would take too long, so the offsets
  // are sampled: every byte up to 188 (the fixed part, the three used entries and the first unused
  // one), then steps of 4093, then the last covered byte. As 4093 is 16 * 255 + 13, the steps land
  // on changing positions within the 16-byte entries.
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 4; offset < 124 + 16 * 4; ++offset) offsets.push_back(offset);
  for (std::size_t offset = 124 + 16 * 4; offset < 124 + 16 * 32512; offset += 4093) offsets.push_back(offset);
  offsets.push_back(124 + 16 * 32512 - 1);
  for (std::size_t offset : offsets) {
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x5A);
    log_capture_t log;
    ASSERT_FALSE(parse(9, bad)) << "offset " << offset;
    // Offsets 116 to 119 hold the table size and 120 to 123 the used count. A flip there can make
    // the number itself unacceptable: at 118 it turns 32512 (0x7F00) into 0x5A7F00, and at 122 it
    // turns 3 into 0x5A0003. The parse may then give up without the checksum line, so for these
    // eight bytes the general warning is enough. Anywhere else the checksum line must appear.
    const bool tableSize = offset >= 116 && offset < 120;
    const bool crcLine = log.text().find("Metadata declared CRC: \"") != std::string::npos;
    const bool parseWarning = log.text().find("Failed to parse snapshot header.") != std::string::npos;
    EXPECT_TRUE(crcLine || (parseWarning && (tableSize || (offset >= 120 && offset < 124)))) << offset;
  }
}

TEST(SlotHdrTest, DeclaredTableSizeLimits) {
  // 248 entries under slot format 9: accepted, resized, checked over 248 entries.
  {
    const std::string bytes = metatest::build(R"([{"slot":{"format":0,"snapshot":)" + std::string(kSampleSnapshotJson) +
                                              R"(,"entries":[[5,4096,4202496]]}}])");
    // The builder's slot for format 0 has 4096 bytes; zeros bring it up to the size that format 9
    // uses. The table size written in it remains 248.
    std::string wide = bytes + std::string(524288 - bytes.size(), '\0');
    // Under slot format 9 the checksum is CRC-32C: rewrite it for this table.
    const std::uint32_t crc = CalcCrc32c(wide.data() + 4, 120 + 16 * 248);
    std::memcpy(wide.data(), &crc, 4);
    log_capture_t log;
    const auto parsed = parse(9, wide);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetHdr()->GetBankTable().tableSize, 248u);
    EXPECT_THAT(
        log.text(),
        HasSubstr("The specified maximum number of stored banks (248) does not match to supported limit (32512)."));
  }
  // 65440 is the largest declared table size that is accepted, and one more drops the slot. An
  // accepted table keeps its declared size, while GetMaxBankCount goes on giving the format's own
  // 32512.
  for (const std::uint32_t declared : {65440u, 65441u}) {
    const std::string bytes =
        metatest::build(R"([{"slot":{"format":9,"n":)" + std::to_string(declared) + R"(,"snapshot":)" +
                        kSampleSnapshotJson + R"(,"entries":[[5,4096,4202496]]}}])");
    log_capture_t log;
    const auto parsed = parse(9, bytes);
    if (declared == 65440) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->GetHdr()->GetBankTable().tableSize, 65440u);
      EXPECT_EQ(parsed->GetHdr()->GetMaxBankCount(), 32512u);
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_THAT(log.text(), HasSubstr("Failed to parse snapshot header."));
      EXPECT_THAT(log.text(), HasSubstr("Invalid max banks count."));
    }
  }
}

// A used count above the table is damage of one slot: it is logged and the
// slot is dropped, never an error that ends the open.
TEST(SlotHdrTest, UsedCountAboveTheLimitDropsTheSlot) {
  struct case_t {
    std::uint32_t n;
    std::uint32_t used;
    bool accepted;
  };
  // The limit is the smaller of the declared table size and the format's 32512. Each pair of cases
  // sits on the limit and one above it: 248 for n = 248, and 32512 for both n = 32512 and n =
  // 40000, where the larger table does not raise it.
  const case_t cases[] = {{248, 248, true},      {248, 249, false},    {32512, 32512, true},
                          {32512, 32513, false}, {40000, 32512, true}, {40000, 32513, false}};
  for (const auto& c : cases) {
    std::string entries = "[";
    // Entries stop at n, so with n = 248 and used = 249 the builder gets 248 entries and the
    // excess exists in the count alone.
    for (std::uint32_t i = 0; i < c.used && i < c.n; ++i) entries += std::string(i ? "," : "") + "[1,2,3]";
    entries += "]";
    const std::string bytes =
        metatest::build(R"([{"slot":{"format":9,"n":)" + std::to_string(c.n) + R"(,"used":)" + std::to_string(c.used) +
                        R"(,"snapshot":)" + kSampleSnapshotJson + R"(,"entries":)" + entries + "}}]");
    log_capture_t log;
    std::shared_ptr<CSlotHdrRw> parsed;
    // The parse has to report this damage by returning null. An exception here would reach the
    // caller, which could then no longer go on to another slot.
    ASSERT_NO_THROW(parsed = parse(9, bytes)) << c.n << "/" << c.used;
    EXPECT_EQ(static_cast<bool>(parsed), c.accepted) << c.n << "/" << c.used;
    if (!c.accepted) {
      EXPECT_THAT(log.text(), HasSubstr("Failed to parse snapshot header."));
      EXPECT_THAT(log.text(), HasSubstr("The specified number of stored banks (" + std::to_string(c.used) +
                                        ") is greater than supported limit (" +
                                        std::to_string(std::min<std::uint32_t>(c.n, 32512)) + ")."));
    }
  }
}

TEST(SlotHdrTest, CutTablesAndBuffers) {
  const std::string good = metatest::build(sample_slot_json(9));
  log_capture_t log;
  // Cuts the buffer at 124 + 32 + 15 = 171 bytes, one byte short of the end of the third used
  // entry. Such a slot is logged and dropped.
  EXPECT_FALSE(parse(9, good.substr(0, 124 + 16 * 2 + 15)));
  EXPECT_THAT(log.text(), HasSubstr("Invalid snapshot slot header."));
  // Three bytes are not even enough for the checksum. That case throws and does not return null,
  // so callers have to be ready for both.
  EXPECT_THAT(testsupport::what_of([&] { parse(9, good.substr(0, 3)); }),
              HasSubstr("Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."));

  std::string stray = good;
  // Hits the first unused entry, at 124 + 48 + 5 = 177. The parse does not keep unused entries,
  // but they are part of the checksum, so they have to be zero here as the builder wrote them.
  stray[124 + 16 * 3 + 5] = 1;
  EXPECT_FALSE(parse(9, stray)) << "a non-zero byte in an entry past U fails the checksum";
}

TEST(SlotHdrTest, SnapshotEqualityIgnoresTheReservedWords) {
  SMetaSnapshot a = sample_snapshot();
  SMetaSnapshot b = a;
  b.refs.cryptoStore.reserved[0] = 99;
  EXPECT_TRUE(a.Equals(b));
  b.refs.blocksStore.sixthRef = 1;
  EXPECT_FALSE(a.Equals(b));
  // Resetting b undoes the changed sixthRef, so the next difference comes from storageEof alone.
  b = a;
  b.storageEof += 1;
  EXPECT_FALSE(a.Equals(b));
}

TEST(SlotHdrTest, DumpText) {
  const auto header = sample_header(9);
  std::ostringstream out;
  header->Dump(CDumpIndent(1), out);
  // Page references are printed as their upper and lower 32 bits: 0x100000002 becomes (1, 2). The
  // fifthRef, sixthRef and reserved fields do not appear. The crypto store line is indented one
  // level deeper than its neighbours, and the comparison is exact, so any change to spacing in the
  // dump has to be made here too.
  const std::string expected = "    CRC: " + std::to_string(header->CalcCrc()) +
                               "\n"
                               "    Contains snapshot: 1\n"
                               "    Snapshot descriptor\n"
                               "    {\n"
                               "        Version: 41\n"
                               "        Stg. EOF: 1250999896320\n"
                               "        Banks number: 3\n"
                               "        Object references\n"
                               "        {\n"
                               "            Directory root\n"
                               "            {\n"
                               "                Root folder: (1, 2)\n"
                               "                Children #: 5\n"
                               "            }\n"
                               "            Blocks store\n"
                               "            {\n"
                               "                Root page: (2, 0)\n"
                               "                Blocks #: 99\n"
                               "                Root of the free blocks tree: (2, 1)\n"
                               "                Root of the de-duplication tree: (1, 3)\n"
                               "            }\n"
                               "                Crypto-store first page: (3, 0)\n"
                               "        }\n"
                               "    }\n"
                               "    Allocated banks: \n"
                               "    {\n"
                               "        Max. banks number: 32512\n"
                               "        Alloc. banks number: 3\n"
                               "        Used banks ( CRC, Offset, size )\n"
                               "        {\n"
                               "            (3735928559, 12288, 4202496)\n"
                               "            (1, 4214784, 4202496)\n"
                               "            (4294967295, 8417280, 4202496)\n"
                               "        }\n"
                               "    }\n";
  EXPECT_EQ(out.str(), expected);

  std::ostringstream emptyOut;
  // A slot without a snapshot: the descriptor block is left out.
  auto parsedBytes = CSlotHdrRw::Serialize(CSlotHdrRw(std::make_shared<CSlotHdr>(0)));
  // A new header counts as having a snapshot, so the word at offset 4 that says so is zeroed in
  // the bytes. It is under the checksum, which therefore has to be recomputed over 120 + 16 * 248
  // = 4088 bytes, with CRC-32 because this is format 0; otherwise the parse would drop the slot.
  std::memset(parsedBytes.data() + 4, 0, 4);
  const std::uint32_t crc = CalcCrc32(parsedBytes.data() + 4, 120 + 16 * 248);
  std::memcpy(parsedBytes.data(), &crc, 4);
  const auto parsed = CSlotHdrRw::Parse(0, parsedBytes.data(), parsedBytes.size());
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->GetHdr()->ContainsSnapshot());
  parsed->GetHdr()->Dump(CDumpIndent(0), emptyOut);
  EXPECT_EQ(emptyOut.str().find("Snapshot descriptor"), std::string::npos);
  EXPECT_THAT(emptyOut.str(), HasSubstr("Contains snapshot: 0\n"));
}

}  // namespace slot_hdr_test
}  // namespace stglib::tstg
