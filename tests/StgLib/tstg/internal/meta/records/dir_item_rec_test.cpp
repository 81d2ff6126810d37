// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "core/crypto/keyset_id.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using metatest::hex_of;
using metatest::zeroed;
using testing::HasSubstr;

// Records as the directory creates and frees them, against the builder's
// bytes for the same values.
TEST(DirItemRecTest, CreatedAndFreedRecordsMatchTheLayout) {
  // The hex of each record is appended here in the order of the JSON list further down, so a
  // record added or moved in one place has to be added or moved in the other as well.
  std::string ours;
  auto folder = zeroed<SDirItemRec>();
  // The root page 0x0000000300000007 is 3 * 2^32 + 7 = 12884901895, which is how the JSON has to
  // spell it, in decimal.
  folder.InitFolder("Folder One", 0x0000000300000007ULL);
  ours += hex_of(folder);

  auto extFib = zeroed<SDirItemRec>();
  extFib.InitExtFib("disk.vmdk", 0x500000001ULL, 0x500000002ULL, 1);
  ours += hex_of(extFib);

  auto intFib = zeroed<SDirItemRec>();
  // The all-ones second reference reads as 18446744073709551615 in the JSON, the same value that
  // ResetPageRefs leaves in the freed records below.
  intFib.InitIntFib("config.vmx", 0x600000001ULL, ~std::uint64_t{0}, 0);
  ours += hex_of(intFib);

  auto patch = zeroed<SDirItemRec>();
  patch.InitPatch("p", 0x700000001ULL, 1ULL << 40);
  ours += hex_of(patch);

  auto increment = zeroed<SDirItemRec>();
  // A name of 128 characters is the longest that is accepted, so this record also compares a
  // completely filled name field.
  increment.InitIncrement(std::string(128, 'n'), 0x800000001ULL);
  ours += hex_of(increment);

  // A used patch freed: every page reference dropped.
  auto freedPatch = patch;
  // The JSON of the freed patch names neither a block count nor a size, so the 9 and the 4096 set
  // here must be gone after ResetPageRefs along with the page references.
  freedPatch.patch.blocksCount = 9;
  freedPatch.patch.totalSize = 4096;
  freedPatch.SetVersionTablePage(0x900000000ULL);
  freedPatch.SetPropertiesPage(0x900000001ULL);
  freedPatch.ResetPageRefs();
  ours += hex_of(freedPatch);

  // The copy starts with flags 1 from extFib and then gets state 2 and three blocks. Its JSON
  // entry lists none of these, so the reset has to clear them too, while the kind and the name
  // stay.
  auto freedExt = extFib;
  freedExt.SetExtFibState(2);
  freedExt.fib.blocksCount = 3;
  freedExt.ResetPageRefs();
  ours += hex_of(freedExt);

  const std::string json = R"([
    {"dir":{"kind":1,"name":"Folder One","root":12884901895,"count":0}},
    {"dir":{"kind":2,"name":"disk.vmdk","flags":1,"root":21474836481,"page176":21474836482,"state":0}},
    {"dir":{"kind":3,"name":"config.vmx","flags":0,"root":25769803777,"page176":18446744073709551615}},
    {"dir":{"kind":4,"name":"p","root":30064771073,"size":1099511627776,"tail":18446744073709551615}},
    {"dir":{"kind":5,"name":")" +
                           std::string(128, 'n') + R"(","root":34359738369,"tail":18446744073709551615}},
    {"dir":{"kind":4,"name":"p","props":18446744073709551615,"root":18446744073709551615,"tail":18446744073709551615}},
    {"dir":{"kind":2,"name":"disk.vmdk","root":18446744073709551615,"page176":18446744073709551615}}
  ])";
  // One comparison covers all seven records. The expected bytes come from the JSON and not from
  // the Init methods, so an error in a field's offset or width cannot cancel itself out.
  EXPECT_EQ(ours, metatest::hex(metatest::build(json)));
}

TEST(DirItemRecTest, NameLimits) {
  auto record = zeroed<SDirItemRec>();
  record.InitFolder(std::string(128, 'a'), 1);
  EXPECT_EQ(record.GetName(), std::string(128, 'a'));

  // The bytes are kept so that the refused name can be shown to leave no trace: the length has to
  // be checked before the name or its length is written.
  const std::string before = hex_of(record);
  EXPECT_THAT(
      testsupport::what_of([&] { record.SetName(std::string(129, 'b')); }),
      HasSubstr("The length of the field 'name' exceeds limit (128). Field value: [" + std::string(129, 'b') + "]."));
  EXPECT_EQ(hex_of(record), before);

  // An empty name is legal. It replaces the 128 characters by way of the stored length, which
  // drops to 0.
  record.SetName("");
  EXPECT_EQ(std::uint32_t{record.nameLength}, 0u);
  EXPECT_EQ(record.GetName(), "");

  // Writing the length directly goes round the check in SetName and imitates a damaged stored
  // record. GetName has to check the length again before it uses it to read the name.
  record.nameLength = 129;
  EXPECT_THAT(testsupport::what_of([&] { record.GetName(); }),
              HasSubstr("Folder item is corrupted: The length of the 'name' field (129) exceeds limit (128)."));
}

TEST(DirItemRecTest, FlagsSelectContentFormatAndVersionTable) {
  auto record = zeroed<SDirItemRec>();
  // The last argument becomes the content format, bit 0 of the flags. Bit 2 is clear at this
  // point, so no version table page is reported.
  record.InitIntFib("f", 1, 2, 1);
  EXPECT_EQ(record.GetContentFormat(), 1u);
  EXPECT_EQ(record.GetVersionTablePage(), kNoPage);

  // 0x05 is bit 0 (content format 1) plus bit 2 (0x04), which makes the start of the tail count as
  // the version table page. The same getter gave kNoPage while bit 2 was clear.
  record.fib.flags = 0x05;
  std::uint64_t page = 0x1100000022ULL;
  std::memcpy(record.fib.tail, &page, sizeof(page));
  EXPECT_EQ(record.GetContentFormat(), 1u);
  EXPECT_EQ(record.GetVersionTablePage(), page);

  // Changing the format may touch bit 0 alone: 0x05 becomes 0x04, and the version table page stays
  // valid.
  record.SetContentFormat(0);
  EXPECT_EQ(record.fib.flags, 0x04);
  record.SetVersionTablePage(77);
  EXPECT_EQ(record.GetVersionTablePage(), 77u);

  // Bit 1 belongs to no known format, so the getter must throw and not quietly take the record for
  // format 0.
  record.fib.flags = 0x02;
  EXPECT_THAT(testsupport::what_of([&] { record.GetContentFormat(); }),
              HasSubstr("The format of backup storage is not supported by the current version of product."));
}

TEST(DirItemRecTest, StateWords) {
  auto fib = zeroed<SDirItemRec>();
  fib.InitExtFib("e", 1, 2, 0);
  EXPECT_FALSE(fib.IsUpdateInProgress());
  fib.SetUpdateInProgress();
  EXPECT_TRUE(fib.IsUpdateInProgress());
  fib.ClearUpdateInProgress();
  EXPECT_FALSE(fib.IsUpdateInProgress());
  // The state is signed: -1 has to come back as -1 and not as a large positive number.
  fib.SetExtFibState(-1);
  EXPECT_EQ(fib.GetExtFibState(), -1);

  auto increment = zeroed<SDirItemRec>();
  increment.InitIncrement("i", 1);
  // The top bit stands for some other use of the word. Setting and clearing the progress mark must
  // change its own bit and leave 0x8000 as it was.
  increment.patch.stateWord = 0x8000;
  increment.SetIncrementInProgress(true);
  EXPECT_TRUE(increment.IsIncrementInProgress());
  increment.SetIncrementInProgress(false);
  EXPECT_FALSE(increment.IsIncrementInProgress());
  EXPECT_EQ(std::uint16_t{increment.patch.stateWord}, 0x8000) << "clearing keeps the other bits";
}

FILETIME stamp() {
  // A fixed time keeps the record's bytes the same on each run. The two halves differ, so swapping
  // them would show; the JSON has them as 2309737967 (low) and 30408704 (high).
  FILETIME t;
  t.dwLowDateTime = 0x89ABCDEF;
  t.dwHighDateTime = 0x01D00000;
  return t;
}

TEST(KeySetRecTest, RecordAndCryptoHeaderMatchTheLayout) {
  auto record = zeroed<SKeySetRec>();
  record.Init(*metatest::keyset(4), 1, L"h\u00e9 \u20ac", 3, stamp());
  std::uint8_t page[4096];
  // The 0xEE fill makes both kinds of error visible: a header byte that was never written and a
  // write that runs past the header.
  std::memset(page, 0xEE, sizeof(page));
  InitCryptoStoreHeader(page, 0x200000005ULL);

  const std::string json = R"([{"keyset":{"id":")" + metatest::keyset_hex(4) +
                           R"(","alg":1,"hint":"h\u00e9 \u20ac","role":3,"low":2309737967,"high":30408704}},
                              {"crypto_hdr":8589934597}])";
  const std::string expected = metatest::hex(metatest::build(json));
  EXPECT_EQ(hex_of(record) + metatest::hex(page, 272), expected);
  EXPECT_EQ(page[272], 0xEE) << "the rest of the page is not written";

  EXPECT_EQ(record.GetHint(), L"h\u00e9 \u20ac");
  EXPECT_EQ(record.GetId()->ToString(), metatest::keyset_hex(4));
  EXPECT_EQ(record.GetRole(), 3u);
  EXPECT_EQ(record.GetTime().dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(record.IsInactive(), 0u);
}

TEST(KeySetRecTest, HintLimits) {
  auto record = zeroed<SKeySetRec>();
  // The hint field has 512 bytes and one is kept for the closing zero, so 511 single-byte
  // characters are the most that Init takes.
  record.Init(*metatest::keyset(1), 1, std::wstring(511, L'x'), 3, stamp());
  EXPECT_EQ(record.GetHint(), std::wstring(511, L'x'));

  auto refused = zeroed<SKeySetRec>();
  const std::string before = hex_of(refused);
  EXPECT_THAT(testsupport::what_of([&] { refused.Init(*metatest::keyset(1), 1, std::wstring(512, L'y'), 3, stamp()); }),
              HasSubstr("The length of the crypto keyset hint exceeds the limit. Hint: '" + std::string(512, 'y') +
                        "', limit: '512'."));
  // The limit counts encoded bytes and not characters: 200 * 3 = 600 bytes is too long, although
  // 200 characters would fit as plain ASCII.
  EXPECT_THROW(refused.Init(*metatest::keyset(1), 1, std::wstring(200, L'\u20ac'), 3, stamp()), exc::runtime_exc_t)
      << "200 characters of three UTF-8 bytes each";
  EXPECT_EQ(hex_of(refused), before);

  // A stored hint that fills the field without a zero byte.
  std::memset(record.hint, 'z', sizeof(record.hint));
  // With no zero byte in the field, the read has to stop at the field's end and return 512
  // characters, one more than Init would store.
  EXPECT_EQ(record.GetHint(), std::wstring(512, L'z'));
}

TEST(KeySetRecTest, InactiveFlagNeedsTheExtensionMark) {
  auto record = zeroed<SKeySetRec>();
  record.Init(*metatest::keyset(2), 1, L"", 3, stamp());
  EXPECT_TRUE(record.HasExtension());
  record.SetInactive(true);
  EXPECT_EQ(record.IsInactive(), 1u);

  // Written before the extension existed: whatever lies at 540 reads as active.
  record.extensionMark = 0;
  record.inactive = 1;
  std::memset(record.zero, 0x55, sizeof(record.zero));
  EXPECT_EQ(record.IsInactive(), 0u);
  EXPECT_FALSE(record.HasExtension());

  // Marking such a record inactive must stick.
  record.SetInactive(true);
  // SetInactive has to write the mark as well, or IsInactive would go on ignoring the flag. It
  // also zeroes the leftover bytes, 24 of them or 48 hex digits, so that no old content is taken
  // for extension data.
  EXPECT_TRUE(record.HasExtension());
  EXPECT_EQ(record.IsInactive(), 1u);
  EXPECT_EQ(metatest::hex(record.zero, sizeof(record.zero)), std::string(48, '0'));
  record.SetInactive(false);
  EXPECT_EQ(record.IsInactive(), 0u);
}

}  // namespace
}  // namespace stglib::tstg
