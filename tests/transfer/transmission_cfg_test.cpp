// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/transmission_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/io/binary_stream.h"
#include "crypto/keyset_collection.h"
#include "io/block/buf.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/transfer_test_support.h"

namespace {

using alglib::transmission::SerializeTransmissionCfg;
using alglib::transmission::transmission_cfg_t;
using alglib::transmission::UnserializeTransmissionCfg;
using alglib::transmission::net::netmngr_cfg_t;
using testing::HasSubstr;
using transfertest::le_bytes_t;

// {00112233-4455-6677-8899-aabbccddeeff} and {00000001-0000-0000-0000-000000000002}.
const util::guid_t kIdA("{00112233-4455-6677-8899-aabbccddeeff}");
// Smaller than kIdA in its first group, 00000001 against 00112233, so it comes first when ids are
// sorted. The tests add kIdA first to make the sorting visible.
const util::guid_t kIdB("{00000001-0000-0000-0000-000000000002}");
// The first three groups are stored little-endian and the last eight bytes in text order: 00112233
// becomes 33 22 11 00, 4455 becomes 55 44, and 8899 stays 88 99.
const char kIdAWindows[] = "\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xaa\xbb\xcc\xdd\xee\xff";
// Has zero bytes inside, so a string made from it without a length would stop after the first
// byte. The tests pass 16, which also leaves out the literal's terminator.
const char kIdBWindows[] = "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02";

std::string write_settings(const netmngr_cfg_t& settings) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  alglib::transmission::net::SerializeNetworkSettings(settings, device);
  return transfertest::bytes_of(*device);
}

// The network record is read from a stream placed over the bytes, whereas read_cfg hands the
// device itself to the reader.
std::shared_ptr<netmngr_cfg_t> read_settings(const std::string& bytes) {
  io::binary_stream_tt stream(transfertest::device_over(bytes));
  return alglib::transmission::net::UnserializeNetworkSettings(stream);
}

std::string write_cfg(const std::shared_ptr<transmission_cfg_t>& cfg) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  SerializeTransmissionCfg(cfg, device);
  return transfertest::bytes_of(*device);
}

std::shared_ptr<transmission_cfg_t> read_cfg(const std::string& bytes) {
  return UnserializeTransmissionCfg(transfertest::device_over(bytes));
}

// Without multi-channel the record ends after the flags, 4 bytes in total. With it a count of ids
// follows even when there are none, which makes 8 bytes.
TEST(NetworkSettings, SingleChannelIsOneFlagsWord) {
  EXPECT_EQ(write_settings(netmngr_cfg_t()), le_bytes_t().u32(0).str());
  netmngr_cfg_t multi;
  multi.SetMultiChannel(true);
  EXPECT_EQ(write_settings(multi), le_bytes_t().u32(1).u32(0).str());
}

// The ids go in as A, B and come out as B, A. The record takes 4 bytes of flags, 4 of count and 2
// x 16 of ids, 40 in all, and reading it gives equal settings.
TEST(NetworkSettings, IdsAreWrittenAscendingInTheWindowsLayout) {
  netmngr_cfg_t settings;
  settings.SetMultiChannel(true);
  settings.AddConnectionId(kIdA);
  settings.AddConnectionId(kIdB);
  const std::string expected =
      le_bytes_t().u32(1).u32(2).raw(std::string(kIdBWindows, 16)).raw(std::string(kIdAWindows, 16)).str();
  EXPECT_EQ(write_settings(settings), expected);
  EXPECT_EQ(*read_settings(expected), settings);
}

TEST(NetworkSettings, ReservedAndUnknownFlagBitsAreNotReadBack) {
  // Every bit but the lowest is set. As the lowest one stands for multi-channel, the reader
  // expects no count of ids and these 4 bytes are a complete record.
  const auto settings = read_settings(le_bytes_t().u32(0xFFFFFFFE).str());
  EXPECT_FALSE(settings->IsMultiChannel());
  EXPECT_FALSE(settings->IsReserved());
  // Here bit 1 is set next to the multi-channel bit. The count must follow now, and the reserved
  // flag still reads as off.
  const auto multi = read_settings(le_bytes_t().u32(3).u32(0).str());
  EXPECT_TRUE(multi->IsMultiChannel());
  EXPECT_FALSE(multi->IsReserved());
}

TEST(NetworkSettings, ConnectionIdsCollapseAndSwitchMultiChannelOn) {
  netmngr_cfg_t settings;
  // Three ids go in and two stay, since they are kept in a set. Multi-channel was not switched on
  // by hand; giving ids does it.
  settings.SetConnectionIds({kIdA, kIdB, kIdA});
  EXPECT_TRUE(settings.IsMultiChannel());
  EXPECT_EQ(settings.GetConnectionIds(), (std::set<util::guid_t>{kIdA, kIdB}));
  // A repeated id on the wire is kept once.
  const auto read = read_settings(
      le_bytes_t().u32(1).u32(2).raw(std::string(kIdAWindows, 16)).raw(std::string(kIdAWindows, 16)).str());
  EXPECT_EQ(read->GetConnectionIds(), std::set<util::guid_t>{kIdA});
}

TEST(NetworkSettings, ShortRecordsFailWithTheStreamTexts) {
  // The flags word needs 4 bytes and the device holds 2, hence the numbers in the message.
  EXPECT_EQ(testsupport::first_msg_of([] { read_settings(le_bytes_t().u16(1).str()); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
  // A count the bytes cannot hold is refused before any id is read.
  EXPECT_THAT(testsupport::what_of(
                  [] { read_settings(le_bytes_t().u32(1).u32(0x10000000).raw(std::string(kIdAWindows, 16)).str()); }),
              HasSubstr("Failed to retrieve value from the binary stream: received less bytes"));
  // The count of 1 calls for 16 bytes of id and only 10 are there.
  EXPECT_EQ(testsupport::first_msg_of(
                [] { read_settings(le_bytes_t().u32(1).u32(1).raw(std::string(kIdAWindows, 10)).str()); }),
            "Failed to retrieve value from the binary stream: received less bytes (10) than expected (16).");
}

// A locked key set (no keys, no repair records) in its record form.
std::string locked_keyset_bytes(std::uint8_t fill) {
  // Nine words and a 16-byte id make 52 bytes. The values have to match those of locked_keyset,
  // because one test compares a header written from that object with a header that contains this
  // record.
  return le_bytes_t()
      .u32(1)                      // version
      .u32(crypto::enAes256Cbc)    // algorithm
      .u32(0)                      // text length
      .u32(crypto::enSessionRole)  // role
      .u32(0)                      // keys
      .u32(0)                      // repair records
      .u32(0x11111111)             // creation time, low
      .u32(0x01D00000)             // creation time, high
      .u32(16)
      .fill(16, fill)  // id record
      .str();
}

crypto::keyset_ptr_t locked_keyset(std::uint8_t fill) {
  FILETIME time;
  // The two halves of the creation time are the same as in locked_keyset_bytes, which writes the
  // low half first.
  time.dwLowDateTime = 0x11111111;
  time.dwHighDateTime = 0x01D00000;
  // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  return std::make_shared<crypto::CKeySet>(transfertest::keyset_id(fill), crypto::enAes256Cbc, std::wstring(),
                                           crypto::enSessionRole, crypto::key_list_t{}, crypto::repair_rec_list_t{},
                                           time);
}

// Every part of the header present, written field by field from the layout.
std::string full_header_bytes() {
  // Other tests patch this header by offset: 4 is the count of required features, 8 the first
  // required id, 17 the first optional id, 27 the block size, and the last four bytes are the stop
  // magic. A change in the leading fields moves these places, so the tests that use them must
  // follow.
  return le_bytes_t()
      .u32(0x1234600D)
      .u32(1)  // required features: {1: true}
      .u32(1)
      .u8(1)
      .u32(2)  // optional features: {2: true}, {5: false}
      .u32(2)
      .u8(1)
      .u32(5)
      .u8(0)
      .u32(0x00100000)  // block size
      .u32(7)           // session value
      .u32(1)           // digests calc
      .u32(1)           // ordering
      .u32(0)           // blocks skipping
      .u32(1)           // compression present: history [LZ4]
      .u32(1)
      .u32(7)
      .u32(1)  // filter digests present: size 4, two elements
      .u32(4)
      .u32(2)
      .raw("abcdwxyz")
      .u32(1)  // network settings: multi-channel over B and A
      .u32(2)
      .raw(std::string(kIdBWindows, 16))
      .raw(std::string(kIdAWindows, 16))
      .u32(1)  // key sets present: one locked key set
      .u32(1)
      .raw(locked_keyset_bytes(0x5A))
      .u32(2)  // crypto policy: encrypt into key set 0x3C, padding on
      .u32(1)
      .u32(16)
      .fill(16, 0x3C)
      .u32(0x99999999)
      .str();
}

// Writing gives the same bytes because the feature ids and the connection ids in the header are
// already in ascending order, the order in which the writer puts them.
TEST(SessionHeader, FullHeaderReadsBackAndWritesTheSameBytes) {
  const std::string bytes = full_header_bytes();
  const auto cfg = read_cfg(bytes);
  EXPECT_EQ(cfg->GetBlockSize(), 0x00100000u);
  EXPECT_EQ(cfg->GetSessionValue(), 7u);
  EXPECT_TRUE(cfg->IsDigestsCalcEnabled());
  EXPECT_TRUE(cfg->IsOrderingEnabled());
  EXPECT_FALSE(cfg->IsBlocksSkippingEnabled());
  // Follows from required feature 1 being true; with the value false the same header reads as not
  // optional, as RepeatedFeatureIdKeepsTheLastValue shows.
  EXPECT_TRUE(cfg->IsCompressionOptional());
  EXPECT_EQ(cfg->GetRequiredFeatures(), (transmission_cfg_t::features_t{{1, true}}));
  EXPECT_EQ(cfg->GetOptionalFeatures(), (transmission_cfg_t::features_t{{2, true}, {5, false}}));
  ASSERT_TRUE(cfg->GetCompressionHistory());
  EXPECT_EQ(cfg->GetCompressionHistory()->GetCodes(), std::vector<std::uint8_t>{7});
  ASSERT_TRUE(cfg->GetFilterDigests());
  EXPECT_EQ(cfg->GetFilterDigests()->GetCount(), 2u);
  // Elements count from 0, so this is the second of the two 4-byte digests, stored one after the
  // other as "abcdwxyz".
  EXPECT_TRUE(cfg->GetFilterDigests()->CompareElement(1, "wxyz", 4));
  EXPECT_TRUE(cfg->GetNetworkSettings().IsMultiChannel());
  EXPECT_EQ(cfg->GetNetworkSettings().GetConnectionIds(), (std::set<util::guid_t>{kIdA, kIdB}));
  ASSERT_TRUE(cfg->HasKeySets());
  ASSERT_EQ(cfg->GetKeySets()->Size(), 1u);
  EXPECT_TRUE(cfg->GetKeySets()->GetList()[0]->GetId()->Equals(*transfertest::keyset_id(0x5A)));
  EXPECT_EQ(cfg->GetCryptoPolicy().GetType(), io::block::crypto_policy_t::enCrypt);
  EXPECT_TRUE(cfg->GetCryptoPolicy().GetKeySetId().Equals(*transfertest::keyset_id(0x3C)));
  // The header has no field for the number of processors, so the reader takes the value configured
  // on its own side.
  EXPECT_EQ(cfg->GetCpuNumber(), alglib::transmission::GetConfiguredCpuNumber());

  EXPECT_EQ(write_cfg(cfg), bytes);
}

TEST(SessionHeader, BuiltConfigurationWritesTheLayout) {
  auto cfg = std::make_shared<transmission_cfg_t>(0x00100000, 7);
  // Fills two parts of the header at once: the history with the LZ4 code and the required feature
  // 1.
  cfg->SetOptionalCompression(io::block::kCompressionLz4);
  // Feature 5 is set before feature 2, yet the expected bytes list 2 first, so the result does not
  // depend on the order of the calls.
  cfg->SetOptionalFeature(5, false);
  cfg->SetOptionalFeature(2, true);
  auto digests = std::make_shared<digest::digests_array_t>(4, 2);
  digests->SetElement(0, "abcd", 4);
  digests->SetElement(1, "wxyz", 4);
  // Also switches the digests calculation on, which is why the header expects 1 there without a
  // call to EnableDigestsCalc. Such a call afterwards would drop these digests.
  cfg->SetFilterDigests(digests);
  cfg->EnableOrdering();
  cfg->DisableBlocksSkipping();
  cfg->GetNetworkSettings().SetConnectionIds({kIdA, kIdB});
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{locked_keyset(0x5A)}));
  cfg->SetCryptoPolicy(io::block::crypto_policy_t(true, transfertest::keyset_id(0x3C), true));
  EXPECT_EQ(write_cfg(cfg), full_header_bytes());
}

TEST(SessionHeader, WithoutFeaturesTheBlockSizeFollowsThePlainMagic) {
  // With no feature set, the writer uses the other start magic and leaves both feature lists out,
  // so the block size stands at offset 4. The header shrinks to 13 words, 52 bytes.
  auto cfg = std::make_shared<transmission_cfg_t>(0x0004'0000, 0);
  cfg->EnableOrdering();
  // Ordering on, digests off, skipping on; no compression, no filter, single
  // channel, no key sets, no policy.
  const std::string expected = le_bytes_t()
                                   .u32(0x12344321)
                                   .u32(0x00040000)
                                   .u32(0)
                                   .u32(0)
                                   .u32(1)
                                   .u32(1)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0)
                                   .u32(0x99999999)
                                   .str();
  EXPECT_EQ(write_cfg(cfg), expected);
  const auto read = read_cfg(expected);
  EXPECT_EQ(read->GetBlockSize(), 0x00040000u);
  EXPECT_TRUE(read->IsOrderingEnabled());
  EXPECT_FALSE(read->IsDigestsCalcEnabled());
  EXPECT_TRUE(read->IsBlocksSkippingEnabled());
  EXPECT_FALSE(read->IsCompressionEnabled());
  EXPECT_FALSE(read->HasKeySets());
  // A header whose policy word is 0 gives a policy that asks for no crypto processing.
  EXPECT_EQ(read->GetCryptoPolicy().GetType(), io::block::crypto_policy_t::enNoCryptoProcessing);

  // Only optional features: the required count is 0.
  auto optional = std::make_shared<transmission_cfg_t>(4096, 0);
  // One optional feature is enough for the longer form of the header. Its first 17 bytes are the
  // magic, the required count 0, the optional count 1, the id 9 and a one-byte value: 4 + 4 + 4 +
  // 4 + 1.
  optional->SetOptionalFeature(9, true);
  EXPECT_EQ(write_cfg(optional).substr(0, 17), le_bytes_t().u32(0x1234600D).u32(0).u32(1).u32(9).u8(1).str());
}

// Checking restored blocks against their digests is a setting of the local run: a peer never
// learns it from the header, and a header never turns it on.
TEST(SessionHeader, DigestsVerificationIsNotCarried) {
  auto plain = std::make_shared<transmission_cfg_t>(4096, 0);
  // Both configurations get the same compression, so the verification setting is the one
  // difference that could show up in the bytes.
  plain->SetCompression(io::block::kCompressionNone);
  auto verified = std::make_shared<transmission_cfg_t>(4096, 0);
  verified->SetCompression(io::block::kCompressionNone);
  verified->EnableDigestsVerification();
  EXPECT_TRUE(verified->IsDigestsVerificationEnabled());
  EXPECT_EQ(write_cfg(verified), write_cfg(plain));
  // The setting is on in the object that is written and off in the one read back.
  EXPECT_FALSE(read_cfg(write_cfg(verified))->IsDigestsVerificationEnabled());
}

// The header carries the block size in 32 bits: a larger one would reach
// the reader as another block size, so the header is not written at all.
TEST(SessionHeader, ABlockSizeBeyond32BitsIsRefused) {
  // The value is 4295229440. Cut to 32 bits it would be 0x00040000, a believable block size of 256
  // KiB, so the reader could not notice the loss.
  auto cfg = std::make_shared<transmission_cfg_t>(0x1'0004'0000ull, 0);
  auto device = std::make_shared<io::mem_dev_tt<>>();
  const std::string text = testsupport::what_of([&] { SerializeTransmissionCfg(cfg, device); });
  // The text begins with the failed cast and also contains the general message about the settings,
  // so both the cause and the operation can be found in it.
  EXPECT_TRUE(text.starts_with("Unable to cast value from [")) << text;
  EXPECT_THAT(text, HasSubstr("Value: [4295229440]"));
  EXPECT_THAT(text,
              HasSubstr("Unable to serialize file transmission settings (compression level, digests type, etc)."));
  // The refusal has to come before the first byte goes out, so that the device is not left with
  // half a header.
  EXPECT_EQ(transfertest::bytes_of(*device), "");
}

// The first key set is locked and the second one holds its key. One such key set is enough to
// refuse the whole configuration, which keeps key material out of the header.
TEST(SessionHeader, KeySetsWithLoadedKeysAreNotWritten) {
  auto cfg = std::make_shared<transmission_cfg_t>(4096, 0);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(
      crypto::CKeySetCollection::list_t{locked_keyset(1), transfertest::aes_keyset(2)}));
  const std::string text = testsupport::what_of([&] { write_cfg(cfg); });
  EXPECT_THAT(text, HasSubstr("transmission_cfg_t: attempt to serialize decrypted keysets."));
  EXPECT_THAT(text,
              HasSubstr("Unable to serialize file transmission settings (compression level, digests type, etc)."));
}

// The full header with one 32-bit word replaced.
std::string with_word(std::string bytes, std::size_t offset, std::uint32_t value) {
  // Takes the header by value, so the original stays usable and calls can be nested to damage two
  // places. The offset must leave four bytes to replace; the length then stays the same and later
  // offsets still fit.
  const std::string word = le_bytes_t().u32(value).str();
  bytes.replace(offset, 4, word);
  return bytes;
}

TEST(SessionHeader, DamagedHeadersAreRefused) {
  const std::string good = full_header_bytes();
  // The stop magic is the last word of the header.
  const std::size_t stopOffset = good.size() - 4;
  struct case_t {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"start magic", with_word(good, 0, 0xDEADBEEF), "Invalid start magic: [-559038737]."},
      {"stop magic one bit off", with_word(good, stopOffset, 0x99999998), "Invalid stop magic: [-1717986920]."},
      {"required feature 2, checked after the stop magic", with_word(good, 8, 2),
       "Unsupported transmission feature. Id: [2], value: [1]"},
      {"cut short", good.substr(0, good.size() - 2),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
      {"feature count beyond the bytes", with_word(good, 4, 0x40000000),
       "Failed to retrieve value from the binary stream: received less bytes"},
  };
  // The magics appear in the messages as signed numbers: 0xDEADBEEF is printed as -559038737. In
  // the short header 2 of the stop magic's 4 bytes are left. The feature count 0x40000000 would
  // need 5 GiB at five bytes a feature, far more than the header holds.
  for (const case_t& c : cases) {
    // Names the damaged header in a failure message, since the cases share the checks below.
    SCOPED_TRACE(c.name);
    const std::string text = testsupport::what_of([&] { read_cfg(c.bytes); });
    EXPECT_THAT(text, HasSubstr(c.message));
    EXPECT_THAT(text,
                HasSubstr("Unable to unserialize file transmission settings (compression level, digests type, etc)."));
  }
  // With the bad stop magic and the unknown feature together, the stop magic is named.
  EXPECT_EQ(testsupport::first_msg_of([&] { read_cfg(with_word(with_word(good, 8, 2), stopOffset, 0)); }),
            "Invalid stop magic: [0].");
}

TEST(SessionHeader, UnknownOptionalFeaturesAreKept) {
  // Optional list {2: true} becomes {7: true}; the required list keeps only id 1.
  const auto cfg = read_cfg(with_word(full_header_bytes(), 17, 7));
  EXPECT_TRUE(cfg->GetOptionalFeature(7, false));
  EXPECT_FALSE(cfg->GetOptionalFeature(2, false));
}

TEST(SessionHeader, RepeatedFeatureIdKeepsTheLastValue) {
  // The first 27 bytes, magic and feature lists, are replaced and the rest is kept from the block
  // size on. The new list holds id 1 twice, first true and then false, followed by an optional
  // count of 0.
  const std::string bytes =
      le_bytes_t().u32(0x1234600D).u32(2).u32(1).u8(1).u32(1).u8(0).u32(0).raw(full_header_bytes().substr(27)).str();
  const auto cfg = read_cfg(bytes);
  EXPECT_EQ(cfg->GetRequiredFeatures(), (transmission_cfg_t::features_t{{1, false}}));
  // The later false wins, so compression is no longer optional although the history is still in
  // the header.
  EXPECT_FALSE(cfg->IsCompressionOptional());
}

TEST(TransmissionCfg, CompressionSettersKeepTheFeatureInStep) {
  transmission_cfg_t cfg(4096, 0);
  EXPECT_FALSE(cfg.IsCompressionEnabled());
  // Compression counts as enabled once it is set, even to "none"; that code just adds nothing to
  // the history, so its size is 0.
  cfg.SetCompression(io::block::kCompressionNone);
  EXPECT_TRUE(cfg.IsCompressionEnabled());
  EXPECT_EQ(cfg.GetCompressionHistory()->GetSize(), 0u);
  EXPECT_FALSE(cfg.IsCompressionOptional());
  cfg.SetOptionalCompression(io::block::kCompressionZlibLow);
  EXPECT_TRUE(cfg.IsCompressionOptional());
  // Clears the history and takes the feature out of the required list. If the feature stayed, the
  // header would still be written in its longer form.
  cfg.ResetCompression();
  EXPECT_FALSE(cfg.IsCompressionEnabled());
  EXPECT_TRUE(cfg.GetRequiredFeatures().empty());

  cfg.SetFilterDigests(std::make_shared<digest::digests_array_t>(16, 1));
  // Setting the filter digests switches the calculation on by itself.
  EXPECT_TRUE(cfg.IsDigestsCalcEnabled());
  cfg.EnableDigestsCalc();
  // A plain call to EnableDigestsCalc removes the filter, so code that wants both has to set the
  // filter last.
  EXPECT_FALSE(cfg.GetFilterDigests());
}

TEST(TransmissionCfg, DescriptionNamesEveryEnabledPart) {
  transmission_cfg_t restore(1 << 20, 0);
  restore.SetCpuNumber(4);
  restore.SetCompression(io::block::kCompressionNone);
  // An empty collection is enough for the description to say that decryption is required.
  restore.SetKeySets(std::make_shared<crypto::CKeySetCollection>());
  restore.EnableOrdering();
  // The compression level is blank because "none" leaves the history empty. The digests
  // calculation is off and is left out of the text altogether.
  EXPECT_EQ(restore.Describe(),
            "Transmission pipe configuration, CPU number: 4, compression level: , blocks skipping: enabled, decryption "
            "of incoming data: required, crypto policy: Policy: 'enNoCryptoProcessing', target keyset ID: 'null', "
            "compression: enabled.");

  transmission_cfg_t other(4096, 0);
  other.SetCpuNumber(2);
  other.EnableDigestsCalc();
  other.SetOptionalCompression(io::block::kCompressionLz4);
  // Removes the phrase about blocks skipping from the description; there is no "disabled" in its
  // place.
  other.DisableBlocksSkipping();
  EXPECT_EQ(other.Describe(),
            "Transmission pipe configuration, CPU number: 2, digests calc: enabled, compression level: " +
                io::block::CompressionTypeName(io::block::kCompressionLz4) +
                ", crypto policy: Policy: 'enNoCryptoProcessing', target keyset ID: 'null', "
                "compression: optional.");

  // Has to exist before Dump runs, as it catches just what is logged during its life.
  transfertest::log_capture_t log;
  other.Dump(logging::channels::alg());
  EXPECT_THAT(log.text(), HasSubstr("alg| Transmission pipe configuration, CPU number: 2"));
}

// The expected numbers are twice the sum of n + 2, 2n + 1 with compression, n + 1 with digests and
// n + 1 with crypto processing, but at least 32. The last case has n = 8 and all of them: 2 x (10
// + 17 + 9 + 9) = 90. Key sets add nothing.
TEST(TransmissionCfg, TokensNumberFollowsThePoolsThatHoldBlocks) {
  struct case_t {
    std::int32_t cpus;
    bool digests;
    bool compression;
    bool cryptoProcessing;
    bool keySets;
    std::uint64_t tokens;
  } cases[] = {
      {4, false, true, false, false, 32},  // 2 x (6 + 9) = 30, raised to 32
      {8, false, true, true, false, 72},   // 2 x (10 + 17 + 9)
      {1, false, false, false, false, 32},
      {8, false, true, false, true, 54},  // the restore's: max(32, 6n + 6); decryption does not count
      {16, false, true, false, true, 102},
      {8, true, true, true, false, 90},
  };
  transfertest::log_capture_t log;
  for (const case_t& c : cases) {
    transmission_cfg_t cfg(1 << 20, 0);
    // Zero switches the memory limit off, so the processors alone decide. With the default limit
    // these 1 MiB blocks would be held to 23 tokens.
    cfg.SetBlocksMemoryLimit(0);
    cfg.SetCpuNumber(c.cpus);
    if (c.digests) cfg.EnableDigestsCalc();
    if (c.compression) cfg.SetCompression(io::block::kCompressionNone);
    // The key set id may be null here: the count depends on the policy asking for crypto
    // processing, not on a key.
    if (c.cryptoProcessing) cfg.SetCryptoPolicy(io::block::crypto_policy_t(true, nullptr, true));
    if (c.keySets) cfg.SetKeySets(std::make_shared<crypto::CKeySetCollection>());
    EXPECT_EQ(cfg.CalcOptimalTokensNum(), c.tokens) << c.cpus;
  }
  // The log was captured over the whole loop, so the line of the second case, 72 tokens, must be
  // among the others.
  EXPECT_THAT(log.text(), HasSubstr("Transmission pipe configuration: calculated optimal tokens number [72]"));
  transmission_cfg_t cfg(4096, 0);
  // Three processors give 3 + 1 threads for digests, 2 x 3 + 1 for compression and 3 + 1 for
  // crypto.
  cfg.SetCpuNumber(3);
  EXPECT_EQ(cfg.GetDigestsThreadsNum(), 4u);
  EXPECT_EQ(cfg.GetCompressionThreadsNum(), 7u);
  EXPECT_EQ(cfg.GetCryptoThreadsNum(), 4u);
}

// The result is the smaller of two numbers, the one by processors and the limit divided by the
// memory of two buffers, but not less than 4. With 64 KiB blocks a token takes 2 x (0x21000 +
// 0x40000) = 794624 bytes, so 84 tokens would fit 64 MiB and the 54 by processors stands.
TEST(TransmissionCfg, TokensNumberStaysWithinTheBlocksMemoryLimit) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct case_t {
    std::uint64_t blockSize;
    std::uint64_t limit;
    std::int32_t cpus;
    std::uint64_t tokens;
  } cases[] = {
      // The restore's 54 by processors; a 1 MiB block's buffer takes 0x21000 + 5 x 0x40000 =
      // 1445888 bytes, two a token: 64 MiB / 2891776 = 23.
      {kMiB, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 23},
      {kMiB, transmission_cfg_t::kDefaultBlocksMemoryLimit, 16, 23},
      {4 * kMiB, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 7},  // 2 x (0x21000 + 17 x 0x40000)
      {4 * kMiB - 1, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 7},
      {64 * kMiB, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 4},   // never below the floor
      {64 * 1024, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 54},  // small blocks: the processors decide
      {kMiB, 0, 8, 54},                                                   // no limit
      {kMiB, 100 * kMiB, 8, 36},
      {1ULL << 63, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 4},  // the buffer overflows: the floor
      {~0ULL, transmission_cfg_t::kDefaultBlocksMemoryLimit, 8, 4},
  };
  transfertest::log_capture_t log;
  for (const case_t& c : cases) {
    transmission_cfg_t cfg(c.blockSize, 0);
    // Checked before the setter below, so it shows the limit a new configuration starts with.
    EXPECT_EQ(cfg.GetBlocksMemoryLimit(), transmission_cfg_t::kDefaultBlocksMemoryLimit);
    cfg.SetBlocksMemoryLimit(c.limit);
    cfg.SetCpuNumber(c.cpus);
    // Compression together with key sets is the restore's setup, for which 8 processors give 54
    // tokens and 16 give 102.
    cfg.SetCompression(io::block::kCompressionNone);
    cfg.SetKeySets(std::make_shared<crypto::CKeySetCollection>());
    const std::uint64_t tokens = cfg.CalcOptimalTokensNum();
    EXPECT_EQ(tokens, c.tokens) << c.blockSize << " " << c.limit;
    // Above the floor the buffers of all tokens, each as large as the largest stored block's
    // storage, fit the limit.
    if (c.limit != 0 && tokens > transmission_cfg_t::kMinMemoryBoundTokensNum) {
      // The division rounds down and 1 is added, so an exact multiple takes a further step: 1 MiB
      // gives 4 + 1 = 5. Cases at the floor are left out because four tokens may need more than
      // the limit, as with 64 MiB blocks.
      const std::uint64_t steps = c.blockSize / io::block::kContentAllocFactor + 1;
      // For 1 MiB blocks 23 tokens take 23 x 2891776 = 66510848 bytes, below the 67108864 of the
      // limit; a 24th would exceed it.
      EXPECT_LE(tokens * transmission_cfg_t::kBuffersPerToken *
                    (io::block::kContentReservation + steps * io::block::kContentAllocFactor),
                c.limit)
          << c.blockSize;
    }
  }
  // The logged number is the one after the memory limit was applied, 23, and not the 54 or 102
  // that the processors alone would give.
  EXPECT_THAT(log.text(), HasSubstr("Transmission pipe configuration: calculated optimal tokens number [23]"));
}

}  // namespace
