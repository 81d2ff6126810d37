// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/block/compression_spec.h"
#include "io/block/crypto_policy.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace compression_policy_test {

using io::block::compression_spec_t;
using io::block::CompressionTypeName;
using io::block::crypto_policy_t;
using testing::HasSubstr;

using testsupport::what_of;

// Checks how compression codes are named and specified, and how a crypto policy derives its type
// from its fields, prints itself and survives a round trip. Codes without a name print as signed
// bytes, so 200 becomes 200 - 256 = -56. Policies are written to a memory stream or device and
// read back, and the type on the wire decides whether a key set follows.
TEST(CompressionTypeName, NamedTypesAndSignedNumbersForTheRest) {
  EXPECT_EQ(CompressionTypeName(2), "RLE");
  EXPECT_EQ(CompressionTypeName(3), "Zlib (high compression)");
  EXPECT_EQ(CompressionTypeName(4), "Zlib (low compression)");
  EXPECT_EQ(CompressionTypeName(7), "Lz4");
  EXPECT_EQ(CompressionTypeName(255), "No compression");
  EXPECT_EQ(CompressionTypeName(5), "5");
  EXPECT_EQ(CompressionTypeName(200), "-56");
}

TEST(CompressionSpec, DefaultIsAnyUncompressedAndATypeIsExact) {
  // The default reports type 255 but counts as any, so callers must ask IsAny or IsExact and not
  // judge by the type alone.
  const compression_spec_t any;
  EXPECT_TRUE(any.IsAny());
  EXPECT_EQ(any.GetType(), 255);
  const compression_spec_t lz4(std::uint8_t{7});
  EXPECT_TRUE(lz4.IsExact());
  EXPECT_EQ(lz4.GetType(), 7);
  EXPECT_TRUE(compression_spec_t::Uncompressed().IsExact());
}

std::string serialised(const crypto_policy_t& policy) {
  io::mem_stream_tt<> out;
  policy.Serialize(out);
  return test::stream_bytes(out);
}

TEST(CryptoPolicy, TypeFollowsTheFields) {
  EXPECT_EQ(crypto_policy_t().GetType(), crypto_policy_t::enNoCryptoProcessing);
  // With processing switched on, a missing key set means decryption and a present one encryption.
  EXPECT_EQ(crypto_policy_t(true, nullptr, false).GetType(), crypto_policy_t::enDecrypt);
  EXPECT_EQ(crypto_policy_t(true, test::make_id(1), false).GetType(), crypto_policy_t::enCrypt);
  // The flag wins: a key set has no effect while processing is off.
  EXPECT_EQ(crypto_policy_t(false, test::make_id(1), false).GetType(), crypto_policy_t::enNoCryptoProcessing);
}

TEST(CryptoPolicy, SerialisedFormByType) {
  // A policy without a key set is two 4-byte fields, the type and the padding flag.
  EXPECT_EQ(serialised(crypto_policy_t()), test::bytes({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(serialised(crypto_policy_t(true, nullptr, true)), test::bytes({1, 0, 0, 0, 1, 0, 0, 0}));
  auto id = test::make_id(0x10);
  const std::string crypt = serialised(crypto_policy_t(true, id, true));
  // Encryption adds a 4-byte length and the 16 bytes of the key set: 4 + 4 + 4 + 16 = 28.
  ASSERT_EQ(crypt.size(), 28u);
  EXPECT_EQ(crypt.substr(0, 12), test::bytes({2, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(crypt.substr(12), std::string(reinterpret_cast<const char*>(id->GetData().data()), 16));

  const crypto_policy_t read = crypto_policy_t::Deserialize(*test::stream_over(crypt));
  EXPECT_EQ(read.GetType(), crypto_policy_t::enCrypt);
  EXPECT_TRUE(read.GetPadding());
  EXPECT_TRUE(read.GetKeySetId().Equals(*id));
}

TEST(CryptoPolicy, UnknownTypesReadAsEncryptionAndNeedTheKeySet) {
  // Type 3 has no meaning of its own and is read like type 2, so the key set must follow. Padding
  // 7 reads as true because it is not zero.
  const std::string three = test::bytes({3, 0, 0, 0, 7, 0, 0, 0}) + test::bytes({16, 0, 0, 0}) + std::string(16, 'k');
  const crypto_policy_t read = crypto_policy_t::Deserialize(*test::stream_over(three));
  EXPECT_EQ(read.GetType(), crypto_policy_t::enCrypt);
  EXPECT_TRUE(read.GetPadding());
  EXPECT_THAT(what_of([] {
                // The same type with the stream ending after the padding field fails.
                crypto_policy_t::Deserialize(*test::stream_over(test::bytes({3, 0, 0, 0, 0, 0, 0, 0})));
              }),
              HasSubstr("Failed to deserialize crypto policy."));
}

TEST(CryptoPolicy, DeviceFormsBehaveAsStreamForms) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  crypto_policy_t(true, nullptr, false).Serialize(device);
  // Writing leaves the device position behind the policy, so without the rewind there would be
  // nothing to read.
  device->seek(0);
  EXPECT_EQ(crypto_policy_t::Deserialize(device).GetType(), crypto_policy_t::enDecrypt);
}

TEST(CryptoPolicy, TextsAndMissingKeySet) {
  EXPECT_EQ(crypto_policy_t().ToString(), "Policy: 'enNoCryptoProcessing', target keyset ID: 'null'");
  crypto::CKeySetId::raw_t raw{};
  raw[0] = 0xAB;
  const crypto_policy_t crypt(true, std::make_shared<crypto::CKeySetId>(raw), false);
  EXPECT_EQ(crypt.ToString(), "Policy: 'enCrypt', target keyset ID: 'ab000000000000000000000000000000'");
  // Without a key set the getter throws, so callers must check the type first.
  EXPECT_EQ(what_of([] { crypto_policy_t(true, nullptr, false).GetKeySetId(); }),
            "Encryption key is not specified for crypto processing policy (type:'enDecrypt').");
}

}  // namespace compression_policy_test
