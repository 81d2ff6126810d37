// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_record_options.h"

#include <gtest/gtest.h>

#include <string>

#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/crypto/keyset_id.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace fibrecordoptionstest {

using io::block::compression_spec_t;
using stglib::tstg::SFibRecordOptions;
using stglib::tstg::SMetaFlushSettings;
using stgtest::bytes_t;
using stgtest::put_u32;
using stgtest::put_u64;
using testsupport::first_msg_of;
using testsupport::what_of;

// The binary form written down field by field, independent of the code under test.
struct wire_t {
  // Signed, because a negative value occurs on the wire: -1 stands for kCompressionNone in the
  // test below. The initial values of these fields are those of a default record.
  std::int32_t compressionType = 2;
  std::uint32_t cryptoKind = 0;
  std::uint32_t cryptoPadding = 0;
  bytes_t keySetId;  // 16 bytes for crypto kind 2
  std::uint32_t dedup = 1;
  std::uint32_t copyOnWrite = 0;
  std::uint32_t updateExisting = 0;
  std::uint64_t initialSize = 0;
  std::uint32_t forceExport = 0;
  std::uint32_t flushKind = 0;
  std::uint32_t flushPeriod = 0;
  std::uint32_t keepAny = 0;

  // Writes the fields in wire order. Without a key set the size is fixed: three values of 4 bytes,
  // three more, one of 8 and four of 4 give 12 + 12 + 8 + 16 = 48 bytes.
  bytes_t bytes() const {
    bytes_t out;
    put_u32(out, static_cast<std::uint32_t>(compressionType));
    put_u32(out, cryptoKind);
    put_u32(out, cryptoPadding);
    // Only kind 2 carries a key set, written as a length and then its 16 bytes. Those 20 bytes
    // shift every later field, so a reader has to look at the kind before it goes on.
    if (cryptoKind == 2) {
      put_u32(out, 16);
      out.insert(out.end(), keySetId.begin(), keySetId.end());
    }
    for (const std::uint32_t value : {dedup, copyOnWrite, updateExisting}) put_u32(out, value);
    put_u64(out, initialSize);
    for (const std::uint32_t value : {forceExport, flushKind, flushPeriod, keepAny}) put_u32(out, value);
    return out;
  }
};

bytes_t serialized(const SFibRecordOptions& options) {
  auto stream = stgtest::empty_stream();
  options.Serialize(stream);
  return stgtest::bytes_in(stream);
}

// Goes through the real reader, so tests can feed it hand-built bytes, including values that
// Serialize itself would not write.
std::shared_ptr<SFibRecordOptions> read(const bytes_t& bytes) {
  auto stream = stgtest::stream_over(bytes);
  return SFibRecordOptions::Deserialize(stream);
}

// One test sets a compression override in the library context, which affects each record set or
// read after it; the fresh-context base keeps that from reaching the other tests.
class FibRecordOptionsTest : public stgtest::fresh_context_test_t {};

TEST_F(FibRecordOptionsTest, TheDefaultRecordIsFortyEightBytes) {
  const bytes_t bytes = serialized(SFibRecordOptions());
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_TRUE(testsupport::same_bytes(bytes, wire_t().bytes()));
  // The low byte comes first, so a type of 2 appears in byte 0.
  EXPECT_EQ(bytes[0], 2);
  // Bytes 4 to 11 are the crypto kind and the padding flag, both zero by default, and no key set
  // follows them. Deduplication therefore starts at byte 12.
  for (std::size_t i = 4; i < 12; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[12], 1) << "deduplication is on by default";
  for (std::size_t i = 16; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(FibRecordOptionsTest, EveryFieldHasItsPlaceOnTheWire) {
  SFibRecordOptions options;
  const auto keySet =
      std::make_shared<crypto::CKeySetId>(crypto::CKeySetId::FromString("00112233445566778899aabbccddeeff"));
  options.CryptoPolicy = io::block::crypto_policy_t(true, keySet, true);
  options.Dedup = false;
  options.CopyOnWrite = true;
  options.UpdateExisting = true;
  // Eight different bytes, so that a wrong byte order or a value cut to 32 bits cannot go
  // unnoticed.
  options.InitialSize = 0x0102030405060708ull;
  options.ForceExport = true;
  // Set only to show that it gets lost: the wire form has no field for it, and the record read
  // back has false.
  options.DelayLoad = true;
  options.FlushSettings = SMetaFlushSettings(SMetaFlushSettings::EDataPeriodSize, 1048576);
  // One specification fills two distant fields: the type goes first in the record, and the "any"
  // mark goes last as keepAny.
  options.SetCompression(compression_spec_t(compression_spec_t::kAny, io::block::kCompressionNone));

  wire_t wire;
  wire.compressionType = -1;
  wire.cryptoKind = 2;
  wire.cryptoPadding = 1;
  wire.keySetId = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  wire.dedup = 0;
  wire.copyOnWrite = 1;
  wire.updateExisting = 1;
  wire.initialSize = 0x0102030405060708ull;
  wire.forceExport = 1;
  wire.flushKind = 3;
  wire.flushPeriod = 1048576;
  wire.keepAny = 1;
  const bytes_t bytes = serialized(options);
  EXPECT_TRUE(testsupport::same_bytes(bytes, wire.bytes()));
  // The extra 20 bytes are the 4-byte length and the 16 bytes of the key set.
  EXPECT_EQ(bytes.size(), 48u + 20u);

  const auto back = read(bytes);
  EXPECT_FALSE(back->Dedup);
  EXPECT_TRUE(back->CopyOnWrite);
  EXPECT_TRUE(back->UpdateExisting);
  EXPECT_EQ(back->InitialSize, 0x0102030405060708ull);
  EXPECT_TRUE(back->ForceExport);
  EXPECT_FALSE(back->DelayLoad) << "the delay-load flag is not carried";
  EXPECT_EQ(back->FlushSettings.Type, 3u);
  EXPECT_EQ(back->FlushSettings.Value, 1048576u);
  EXPECT_TRUE(back->GetCompressionSpec().IsAny());
  EXPECT_EQ(back->GetCompressionSpec().GetType(), io::block::kCompressionNone);
  EXPECT_EQ(back->CryptoPolicy.GetType(), io::block::crypto_policy_t::enCrypt);
  EXPECT_TRUE(back->CryptoPolicy.GetPadding());
  EXPECT_TRUE(back->CryptoPolicy.GetKeySetId().Equals(*keySet));
  // Writing the record that was read must give the same bytes, which also covers fields not
  // compared one by one above.
  EXPECT_TRUE(testsupport::same_bytes(serialized(*back), bytes));
}

TEST_F(FibRecordOptionsTest, FlagsReadAsTrueWhenNotZeroAndTheTypeIsTheLowByte) {
  wire_t wire;
  // Only the low byte, 0x07, selects the type; the upper bytes are ignored, and the result is LZ4.
  wire.compressionType = 0x7FFFFF07;
  wire.dedup = 0;
  // The low byte of 0x100 is zero, so a reader that tested one byte instead of the whole value
  // would take this flag for false.
  wire.copyOnWrite = 0x100;
  wire.forceExport = 7;
  wire.keepAny = 0;
  const auto back = read(wire.bytes());
  EXPECT_FALSE(back->Dedup);
  EXPECT_TRUE(back->CopyOnWrite);
  EXPECT_TRUE(back->ForceExport);
  EXPECT_TRUE(back->GetCompressionSpec().IsExact());
  EXPECT_EQ(back->GetCompressionSpec().GetType(), io::block::kCompressionLz4);
}

TEST_F(FibRecordOptionsTest, TheGlobalCompressionOverrideRulesWhatIsSetAndWhatIsRead) {
  SFibRecordOptions options;
  options.SetCompression(compression_spec_t(io::block::kCompressionZlibLow));
  // No override is set yet, so the value is kept as given. This is the baseline for the same call
  // repeated below.
  EXPECT_EQ(options.GetCompressionSpec().GetType(), io::block::kCompressionZlibLow);

  stglib::CStgLibContext::Get()->GetGlobalOptions()->SetCompression(
      compression_spec_t(compression_spec_t::kAny, io::block::kCompressionLz4));
  // The same request as before now yields the override in both parts, "any" and LZ4. The
  // specification passed in has no effect.
  options.SetCompression(compression_spec_t(io::block::kCompressionZlibLow));
  EXPECT_TRUE(options.GetCompressionSpec().IsAny());
  EXPECT_EQ(options.GetCompressionSpec().GetType(), io::block::kCompressionLz4);

  wire_t wire;
  // The override also rules on reading, so the specification read can differ from what the bytes
  // say.
  wire.compressionType = io::block::kCompressionZlibHigh;
  const auto back = read(wire.bytes());
  EXPECT_TRUE(back->GetCompressionSpec().IsAny()) << "the wire said exact zlib high";
  EXPECT_EQ(back->GetCompressionSpec().GetType(), io::block::kCompressionLz4);
}

TEST_F(FibRecordOptionsTest, AShortRecordFailsWithTheStreamMessage) {
  EXPECT_EQ(first_msg_of([] {
              read(bytes_t{2, 0, 0});
            }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");
  bytes_t cut = wire_t().bytes();
  // Cuts exactly the last 4-byte field from the 48. All earlier fields read well, and the failure
  // reports 0 bytes received because the stream is at its end, unlike the 3 bytes above, where a
  // value was torn.
  cut.resize(44);
  EXPECT_EQ(first_msg_of([&] { read(cut); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).");
}

TEST_F(FibRecordOptionsTest, TransactionLogModeIsFlushKindFive) {
  SFibRecordOptions options;
  EXPECT_FALSE(options.IsDbTransactionLogBackupMode());
  // The value is 0 here: the mode follows from the kind alone.
  options.FlushSettings = SMetaFlushSettings(5, 0);
  EXPECT_TRUE(options.IsDbTransactionLogBackupMode());
}

TEST(MetaFlushSettingsTest, DisplayTexts) {
  // Kinds 0 and 5 are given values, 7 and 9, that must not appear in their texts. The largest
  // 32-bit number for kind 3 shows that the value is printed as unsigned.
  const struct {
    std::uint32_t type;
    std::uint32_t value;
    const char* text;
  } cases[] = {
      {0, 7, "[Disabled]"},
      {1, 300, "[Time period: 300 seconds]"},
      {2, 64, "[Data blocks, period: 64 blocks]"},
      {3, 4294967295u, "[Data size, period: 4294967295 bytes]"},
      {4, 33554432, "[Segment offset, period: 33554432 bytes]"},
      {5, 9, "[DB transactional logs backup]"},
  };
  for (const auto& c : cases) EXPECT_EQ(SMetaFlushSettings(c.type, c.value).ToString(), c.text) << c.type;
  // The first number past the known kinds must raise an error that names it, instead of giving a
  // made-up text.
  EXPECT_EQ(what_of([] { SMetaFlushSettings(6, 1).ToString(); }), "Unexpected flush setting type: [6].");
}

TEST(MetaFlushSettingsTest, NamesParseToTheKindsTheirTextsShow) {
  const struct {
    const char* name;
    std::uint32_t type;
  } cases[] = {
      {"EDisabled", 0},       {"ETimePeriodSec", 1},   {"EDataPeriodBlocks", 2},
      {"EDataPeriodSize", 3}, {"EDataSegmentSize", 4}, {"EDbTransactionLogBackupMode", 5},
  };
  // The name decides only the kind; the number is passed through unchanged.
  for (const auto& c : cases) {
    const SMetaFlushSettings settings(c.name, 42);
    EXPECT_EQ(settings.Type, c.type) << c.name;
    EXPECT_EQ(settings.Value, 42u);
  }
  // Blocks and bytes are easy to mix up, so the name is followed through to the unit in the text,
  // not just to the kind number.
  EXPECT_EQ(SMetaFlushSettings("EDataPeriodBlocks", 40).ToString(), "[Data blocks, period: 40 blocks]");
  EXPECT_EQ(SMetaFlushSettings("EDataPeriodSize", 40).ToString(), "[Data size, period: 40 bytes]");
  // Names have to match exactly: a different letter case, a trailing space or a mere prefix is
  // refused, and the message quotes the text as it was given.
  for (const std::string bad : {"edisabled", "EDisabled ", "", "EDataPeriod"})
    EXPECT_EQ(what_of([&] { SMetaFlushSettings::ParseType(bad); }),
              "Unexpected flush setting int type: [" + bad + "].");
}

}  // namespace fibrecordoptionstest
