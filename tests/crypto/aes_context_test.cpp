// SPDX-License-Identifier: GPL-3.0-or-later
// Each build's AES-256-CBC context through the neutral factories: the
// standard's vector, a reference cipher for every padded size up to 100,
// the whole-block rule without padding, and the keys it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/fixture_oracle.h"
#ifndef _WIN32
#include "crypto/openssl/openssl_module.h"
#endif

namespace aes_context_test {

using namespace cryptotest;
using testing::HasSubstr;

// Four whole blocks (64 bytes) go through with padding off, so nothing is appended and the output
// can be compared with the published vector byte for byte.
TEST(AesContext, UnpaddedMatchesNistCbcAes256) {
  const auto cipher = crypto::CreateCipherContext(aes_keyset(kNistKey, kNistIv), 0);
  EXPECT_EQ(hex(encrypt(*cipher, kNistPlain)), hex(kNistCipher));
  EXPECT_EQ(hex(decrypt(*cipher, kNistCipher)), hex(kNistPlain));
  // Each buffer starts afresh from the key set's IV.
  EXPECT_EQ(hex(encrypt(*cipher, kNistPlain.substr(0, 16))), hex(kNistCipher.substr(0, 16)));
}

TEST(AesContext, PaddedMatchesTheReferenceForEverySizeUpTo100) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing size
  // fails again with the same key and data. Each cast below keeps the low eight bits of a draw.
  std::mt19937 random(20240611);
  std::string key(32, '\0');
  for (char& c : key) c = static_cast<char>(random());
  // Bytes 8 to 23 of the key serve as the IV. Any 16 bytes would do, as long as the reference is
  // given the same ones below.
  const std::string iv = key.substr(8, 16);
  const auto cipher = crypto::CreateCipherContext(aes_keyset(key, iv), 1);
  // Every size as one record for the reference, each encrypted on its own.
  std::string inputs, sealed;
  // The range covers each remainder modulo 16 several times, including the exact multiples, where
  // padding adds a whole extra block: 15 bytes give 16, but 16 bytes give 32.
  for (int n = 0; n <= 100; ++n) {
    std::string data(static_cast<std::size_t>(n), '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string mine = encrypt(*cipher, data);
    // The predicted size has to be exact, not just an upper bound.
    EXPECT_EQ(static_cast<std::int64_t>(mine.size()), cipher->GetEncryptedSize(n)) << n;
    EXPECT_EQ(decrypt(*cipher, mine), data) << n;
    // A four-byte length goes in front of each record, so that records of differing sizes, even
    // the empty one, can be told apart in one stream. Three bytes of data become 03 00 00 00 and
    // then the data.
    inputs += le32(static_cast<std::uint32_t>(n)) + data;
    sealed += le32(static_cast<std::uint32_t>(mine.size())) + mine;
  }
  // All 101 sizes are compared in a single run of the reference. Since the sealed records carry
  // their lengths too, a wrong length shows up as well as wrong bytes.
  testsupport::expect_fixture_writes("crypto", "aes_cbc_oracle.py", "encrypt-each " + hex(key) + " " + hex(iv), inputs,
                                     sealed);
}

TEST(AesContext, UnpaddedSizeMustBeWholeBlocksBothWays) {
  const auto cipher = crypto::CreateCipherContext(aes_keyset(kNistKey, kNistIv), 0);
  // Twenty bytes are one block and four bytes over. The text must hold both the broken rule and
  // the operation that failed because of it.
  const std::string encryptError = what_of([&] { encrypt(*cipher, std::string(20, 'x')); });
  EXPECT_THAT(encryptError,
              HasSubstr("Invalid buffer size '20'. In the mode without padding size should be a multiple of '16'"));
  EXPECT_THAT(encryptError, HasSubstr("Failed to encrypt buffer using AES algorithm, buffer size '20'."));
  // The same context still works after the refused call, and two whole blocks stay 32 bytes
  // because no padding block is added.
  EXPECT_EQ(encrypt(*cipher, std::string(32, 'x')).size(), 32u);
  // A partial tail block used to come back undecrypted, as if it were plain.
  std::string out(20, '\0');
  // The input is the start of genuine cipher text and the output has room for all 20 bytes, which
  // leaves the size as the one thing wrong with the call.
  const std::string decryptError = what_of([&] { cipher->DecryptBuffer(kNistCipher.data(), 20, out.data()); });
  EXPECT_THAT(decryptError,
              HasSubstr("Invalid buffer size '20'. In the mode without padding size should be a multiple of '16'"));
#ifndef _WIN32
  EXPECT_THAT(decryptError, HasSubstr("Failed to decrypt buffer using AES algorithm, buffer size '20'."));
#endif
}

TEST(AesContext, NewUserKeyReplacesTheBoundKey) {
  // This context is created without a key set; its key comes from the GenerateUserKey calls below,
  // each of which replaces the one before.
  const auto cipher = crypto::CreateCipherContextForAlgorithm(0, 1);
  crypto::sec_array_ptr_t salt1 = sec("salt-one");
  crypto::sec_array_ptr_t salt2 = sec("salt-two");
  // The password stays the same throughout the test, so a difference in the output can come from
  // the salt alone.
  cipher->GenerateUserKey(*sec("pw"), L"", salt1);
  const std::string first = encrypt(*cipher, "data");
  cipher->GenerateUserKey(*sec("pw"), L"", salt2);
  EXPECT_NE(encrypt(*cipher, "data"), first);
  // The wrong key turns the single block into noise, which the padding check rejects. Noise can
  // pass that check by chance, but password, salts and text are fixed here, so the outcome does
  // not vary between runs.
  const std::string error = what_of([&] { decrypt(*cipher, first); });
  EXPECT_THAT(error, HasSubstr(kWrongKeyFailure));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer using AES algorithm, buffer size '16'."));
#ifndef _WIN32
  // The library's own words stand between the parentheses.
  EXPECT_THAT(
      what_of<crypto::openssl::COpenSslExc>([&] { decrypt(*cipher, first); }),
      testing::AllOf(testing::StartsWith("'Failed to final AES Decrypt context.' ("),
                     testing::EndsWith(")\n--tr:Failed to decrypt buffer using AES algorithm, buffer size '16'."
                                       "\n--tr:Failed to decrypt buffer using AES algorithm, buffer size '16'.")));
#endif
  // Deriving is repeatable: the same password and salt bring back the first key and IV, so text
  // sealed before the key was replaced opens again.
  cipher->GenerateUserKey(*sec("pw"), L"", salt1);
  EXPECT_EQ(decrypt(*cipher, first), "data");
}

TEST(AesContext, RandomKeysDiffer) {
  const auto cipher = crypto::CreateCipherContextForAlgorithm(0, 1);
  // Each call returns a new key set and also binds the context to it. The order matters, because
  // the last check opens the context's output with b.
  const auto a = cipher->GenerateRandomKey(L"a", 3);
  const auto b = cipher->GenerateRandomKey(L"b", 3);
  EXPECT_EQ(a->GetRole(), 3u);
  EXPECT_FALSE(a->GetId()->Equals(*b->GetId()));
  EXPECT_EQ(a->FindKeyByType(2)->GetBlob().size(), 74u);
  // The context now holds b.
  EXPECT_EQ(decrypt(*crypto::CreateCipherContext(b, 1), encrypt(*cipher, "x")), "x");
}

}  // namespace aes_context_test
