// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace meta_header_test {

using stgtest::memory_stg_file_t;

std::shared_ptr<memory_stg_file_t> file_of(const std::string& bytes) {
  return std::make_shared<memory_stg_file_t>(bytes);
}

std::string load_error(const std::string& bytes) {
  try {
    CMetaHeader::Load(*file_of(bytes));
  } catch (const std::exception& e) {
    // Returns the whole text, context lines included, so that callers can check the first line and
    // the context separately.
    return e.what();
  }
  return "loaded";
}

TEST(SynthesizedHeader, NewHeaderStoresTheLayoutsPageAndLoadsBack) {
  memory_stg_file_t file;
  auto header = CMetaHeader::CreateNew();
  header->Store(file);
  ASSERT_EQ(file.bytes.size(), kHeaderPageSize);
  // The record as the layout writes it; the tail behind it holds the bank regions table.
  const std::string expected = synthtest::build(R"([{"header": {}}])");
  // Compares the record alone, since the regions table behind it is not part of the builder's
  // page.
  EXPECT_EQ(file.bytes.substr(0, kHeaderRecordSize), expected.substr(0, kHeaderRecordSize));
  // With no banks there is no metadata stream, which the parse reports as "stream bad short". The
  // header itself is complete.
  EXPECT_EQ(synthtest::parse(file.bytes), "header 65544 8 0 65536 4096 4096 0 crc ok\nstream bad short\n");

  const auto loaded = CMetaHeader::Load(file);
  EXPECT_EQ(loaded->GetBanksCount(), 0u);
  EXPECT_EQ(loaded->GetBankSize(), 65536u);
  // Allocation begins right behind the header page, at 4096.
  EXPECT_EQ(loaded->GetFileEof()->Get(), 4096u);
  EXPECT_EQ(loaded->GetFileEof()->GetAlignment(), 4096u);
  EXPECT_EQ(loaded->GetVirtualFileEof()->Get(), 0u);
}

TEST(SynthesizedHeader, LoadsTheBuildersPageWithItsValues) {
  std::string bytes = synthtest::build(
      R"([{"header": {"banks": [[305419896, 4096], [7, 69632]], "eof": 135168, "virtual": 999, "alignment": 512}}])");
  // The file must reach the declared end, 69632 + 65536 = 135168, or loading fails as truncated.
  bytes.resize(135168);
  const auto header = CMetaHeader::Load(*file_of(bytes));
  EXPECT_EQ(header->GetBanksCount(), 2u);
  // Both banks hold the same zero bytes but declare different checksums, and still the header
  // loads: the contents of the banks are not checked at this step.
  EXPECT_EQ(header->GetBankCrc(0), 305419896u);
  EXPECT_EQ(header->GetBankOffset(1), 69632u);
  // The builder's page has no regions table, so its banks count as single regions.
  EXPECT_EQ(header->GetBankRegion(1), EBankRegion::Single);
  EXPECT_EQ(header->GetFileEof()->Get(), 135168u);
  EXPECT_EQ(header->GetFileEof()->GetAlignment(), 512u);
  EXPECT_EQ(header->GetVirtualFileEof()->Get(), 999u);
  // With two banks the valid ids are 0 and 1.
  EXPECT_THROW(header->GetBankCrc(2), exc::runtime_exc_t);
  EXPECT_EQ(testsupport::first_msg_of([&] { header->GetBankOffset(2); }), "Invalid bank id [2].");
}

TEST(SynthesizedHeader, DamagedPagesAreRefusedWithTheirReason) {
  const std::string good = synthtest::build(R"([{"header": {}}])");
  struct case_t {
    const char* name;
    std::string bytes;
    const char* error;
  };
  std::string reserved = good;
  // Byte 0x30 lies inside the record, so the change breaks the header's checksum.
  reserved[0x30] = 1;
  std::string unusedBankRecord = good;
  // Bank records take 12 bytes each from 0x40 on, and 279 is the last of the 280 slots. The count
  // here is 0, so this shows that unused slots are covered by the checksum as well.
  unusedBankRecord[0x40 + 12 * 279] = 1;
  // The limits are probed at their edges. An end of 4097 is one byte beyond the built page of
  // 4096. In the overlap case bank 0 covers [4096, 69632), and bank 2 starts at 69631, sharing its
  // last byte; it overlaps bank 1 too, but the error names the first bank it meets.
  const case_t cases[] = {
      {"reserved byte", reserved, "Storage header is corrupt."},
      {"record beyond the count", unusedBankRecord, "Storage header is corrupt."},
      {"version 7", synthtest::build(R"([{"header": {"version": 7}}])"),
       "Synthesized storage version [7] is not supported."},
      {"version 9", synthtest::build(R"([{"header": {"version": 9}}])"),
       "Synthesized storage version [9] is not supported."},
      {"eof beyond the file", synthtest::build(R"([{"header": {"eof": 4097}}])"), "Storage file was truncated."},
      {"eof inside the header", synthtest::build(R"([{"header": {"eof": 100}}])"),
       "Synthesized storage header is corrupt: file EOF [100] lies inside the header page."},
      {"count above 280", synthtest::build(R"([{"header": {"count": 281}}])"),
       "Synthesized storage header is corrupt: banks count [281] is above the limit of 280."},
      {"bank size 0", synthtest::build(R"([{"header": {"bank_size": 0}}])"),
       "Synthesized storage header is corrupt: bank size [0] is not supported."},
      {"bank past the eof", synthtest::build(R"([{"header": {"banks": [[0, 4096]]}}])"),
       "Synthesized storage header is corrupt: bank [0] at offset [4096] lies outside the allocated file space."},
      {"bank inside the header", synthtest::build(R"([{"header": {"banks": [[0, 0]]}}])"),
       "Synthesized storage header is corrupt: bank [0] at offset [0] lies outside the allocated file space."},
      {"banks sharing bytes",
       synthtest::build(R"([{"header": {"banks": [[0, 4096], [0, 69632], [0, 69631]], "eof": 135168}}])") +
           std::string(135168 - 4096, '\0'),
       "Synthesized storage header is corrupt: bank [2] overlaps bank [0]."},
      {"short file", good.substr(0, 3000), nullptr},
  };
  for (const case_t& c : cases) {
    const std::string error = load_error(c.bytes);
    // A null error means that the first line is left open; for the short file only the context
    // message is checked.
    if (c.error != nullptr) {
      EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.name;
    }
    EXPECT_NE(error.find("Failed to load synthesized storage header."), std::string::npos) << c.name << ": " << error;
  }
}

TEST(SynthesizedHeader, BytesBehindTheRecordAndAFileLongerThanTheEofDoNotMatter) {
  std::string bytes = synthtest::build(R"([{"header": {"eof": 8192}}])");
  bytes.resize(8192);
  // Both changed bytes lie behind the record but inside the header page, the first at its very end
  // and the other directly after the record.
  bytes[4095] = 'x';
  bytes[kHeaderRecordSize] = 'y';
  EXPECT_EQ(load_error(bytes), "loaded");
  // One byte short of the declared end is already refused, while a longer file, as below, loads.
  EXPECT_NE(load_error(bytes.substr(0, 8191)).find("Storage file was truncated."), std::string::npos);
  bytes.resize(10000);
  EXPECT_EQ(load_error(bytes), "loaded");
}

TEST(SynthesizedHeader, BanksGetPairsOfRegionsUpToTheLimit) {
  auto header = CMetaHeader::CreateNew();
  header->AllocateBank();
  EXPECT_EQ(header->GetBankOffset(0), 4096u);
  EXPECT_EQ(header->GetBankRegion(0), EBankRegion::PairFirst);
  // A bank takes two regions of 65536 bytes at once, so the end moves from 4096 to 135168.
  EXPECT_EQ(header->GetFileEof()->Get(), 4096u + 2 * 65536);
  // Starts at 1 because bank 0 was allocated above; after the loop all 280 slots are taken.
  for (std::uint32_t i = 1; i < kMaxMetaBanks; ++i) header->AllocateBank();
  EXPECT_EQ(header->GetBanksCount(), 280u);
  EXPECT_EQ(testsupport::first_msg_of([&] { header->AllocateBank(); }),
            "Unable to allocate new metadata bank: maximum count was reached.");
  // The refused call must not have changed the count.
  EXPECT_EQ(header->GetBanksCount(), 280u);
}

TEST(SynthesizedHeader, EndOfFileCountersAllocateAndAdvanceAsTold) {
  CFileEof eof(5000, 4096);
  // Allocate returns the old end and moves it by exactly the size asked for. The alignment of 4096
  // is not applied here: 5000, then 5003, then an end of 5013.
  EXPECT_EQ(eof.Allocate(3), 5000u);
  EXPECT_EQ(eof.Allocate(10), 5003u);
  EXPECT_EQ(eof.Get(), 5013u);
  CVirtualFileEof size(100);
  // Advance takes the new end, not a distance. The same value is accepted, a smaller one is
  // refused and leaves the end at 150.
  size.Advance(100);
  size.Advance(150);
  EXPECT_EQ(size.Get(), 150u);
  EXPECT_EQ(testsupport::first_msg_of([&] { size.Advance(149); }),
            "Unable to advance virtual storage EOF. The new value is less than the one previously set.");
  EXPECT_EQ(size.Get(), 150u);
}

TEST(SynthesizedHeader, StoreRefreshesTheCountersAndTheDumpShowsTheRecord) {
  memory_stg_file_t file;
  auto header = CMetaHeader::CreateNew();
  header->AllocateBank();
  header->SetBankCrc(0, 77);
  // The counters live outside the record; Store copies their values into it, and without that the
  // dump would show an outdated size.
  header->GetVirtualFileEof()->Advance(12345);
  header->Store(file);
  std::ostringstream out;
  header->Dump(tstg::CDumpIndent(1), out);
  // Read after Store, because the checksum depends on the values that Store has just put into the
  // record.
  const std::string crc = std::to_string(header->GetRecord().headerCrc);
  // An indent level of 1 gives four spaces, and the table sits one level deeper. It lists one
  // offset for the bank, the region in use, although the file end of 135168 includes both.
  const std::string expected =
      "    Storage version: 65544\n"
      "    Synthesized storage version: 8\n"
      "    Banks count: 1\n"
      "    Bank size: 65536\n"
      "    Current file EOF: 135168\n"
      "    Virtual storage size: 12345\n"
      "    File allocation alignment: 4096\n"
      "    Header CRC: " +
      crc +
      "\n"
      "    Banks records: \n"
      "        +-------------------------------------+\n"
      "        |                 CRC|     File offset|\n"
      "        +-------------------------------------+\n"
      "        |                  77|            4096|\n"
      "        +-------------------------------------+\n";
  EXPECT_EQ(out.str(), expected);
}

}  // namespace meta_header_test
}  // namespace stglib::synthesized::storage
