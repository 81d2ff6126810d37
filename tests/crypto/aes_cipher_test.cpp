// SPDX-License-Identifier: GPL-3.0-or-later
// The AES cipher context against NIST SP 800-38A, the openssl command line
// and its own contract: sizes, padding, streams, key making and key ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "crypto/openssl/cipher_context.h"
#include "crypto/openssl/openssl_module.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::openssl::COpenSslCipherContext;
using crypto::openssl::COpenSslExc;
using testing::HasSubstr;

const std::string kNistKey = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kNistIv = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kNistPlain = unhex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kNistCipher = unhex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

std::shared_ptr<crypto::CKeySet> aes_keyset(const std::string& key, const std::string& iv) {
  const auto blob = crypto::CAesKeyIVBlob(sec(key), sec(iv)).ToBlob();
  return std::make_shared<crypto::CKeySet>(id_of(0x5A), 0, L"test", 2,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, filetime(0, 0));
}

std::string encrypt(crypto::ICipherContext& cipher, const std::string& data) {
  return str(*cipher.EncryptBuffer(plain(data)));
}

std::string decrypt(crypto::ICipherContext& cipher, const std::string& data) {
  return str(*cipher.DecryptBuffer(plain(data)));
}

TEST(AesCipher, UnpaddedMatchesNistCbcAes256) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 0);
  EXPECT_EQ(hex(encrypt(cipher, kNistPlain)), hex(kNistCipher));
  EXPECT_EQ(hex(decrypt(cipher, kNistCipher)), hex(kNistPlain));
  // Each buffer starts afresh from the key set's IV.
  EXPECT_EQ(hex(encrypt(cipher, kNistPlain.substr(0, 16))), hex(kNistCipher.substr(0, 16)));
}

TEST(AesCipher, PaddedMatchesOpensslEncForEverySizeUpTo100) {
  std::mt19937 random(20240611);
  const std::string key = [&] {
    std::string k(32, '\0');
    for (char& c : k) c = static_cast<char>(random());
    return k;
  }();
  const std::string iv = key.substr(8, 16);
  testsupport::temp_dir_t dir;
  std::vector<std::string> inputs;
  for (int n = 0; n <= 100; ++n) {
    std::string data(static_cast<std::size_t>(n), '\0');
    for (char& c : data) c = static_cast<char>(random());
    testsupport::write_file(dir / ("in" + std::to_string(n)), data);
    inputs.push_back(data);
  }
  int status = -1;
  testsupport::run("cd '" + dir.path() + "' && for n in $(seq 0 100); do openssl enc -aes-256-cbc -K " + hex(key) +
                       " -iv " + hex(iv) + " -in in$n -out out$n || exit 1; done",
                   &status);
  ASSERT_EQ(status, 0);
  COpenSslCipherContext cipher(aes_keyset(key, iv), 1);
  for (int n = 0; n <= 100; ++n) {
    const std::string expected = testsupport::read_file(dir / ("out" + std::to_string(n)));
    const std::string mine = encrypt(cipher, inputs[n]);
    ASSERT_EQ(hex(mine), hex(expected)) << n;
    EXPECT_EQ(static_cast<std::int64_t>(mine.size()), cipher.GetEncryptedSize(n));
    EXPECT_EQ(decrypt(cipher, mine), inputs[n]) << n;
  }
}

TEST(AesCipher, PaddedSizes) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  for (const auto& [in, out] : std::vector<std::pair<int, int>>{{0, 16}, {15, 16}, {16, 32}}) {
    std::string data(static_cast<std::size_t>(in), 'p');
    std::string buffer(static_cast<std::size_t>(out), '\0');
    EXPECT_EQ(cipher.EncryptBuffer(data.data(), in, buffer.data()), static_cast<std::uint32_t>(out));
    std::string back(buffer.size(), '\0');
    EXPECT_EQ(cipher.DecryptBuffer(buffer.data(), static_cast<std::uint32_t>(out), back.data()),
              static_cast<std::uint32_t>(in));
    EXPECT_EQ(back.substr(0, in), data);
  }
  EXPECT_EQ(cipher.EncryptBuffer(plain(""))->size(), 16u);
  EXPECT_EQ(cipher.GetStreamBufferSize(0), 16u);
  EXPECT_EQ(cipher.GetStreamBufferSize(16), 32u);
  COpenSslCipherContext unpadded(aes_keyset(kNistKey, kNistIv), 0);
  EXPECT_EQ(unpadded.GetStreamBufferSize(16), 32u);
}

TEST(AesCipher, UnpaddedSizeMustBeWholeBlocksBothWays) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 0);
  const std::string encryptError = what_of([&] { encrypt(cipher, std::string(20, 'x')); });
  EXPECT_THAT(encryptError,
              HasSubstr("Invalid buffer size '20'. In the mode without padding size should be a multiple of '16'"));
  EXPECT_THAT(encryptError, HasSubstr("Failed to encrypt buffer using AES algorithm, buffer size '20'."));
  EXPECT_EQ(encrypt(cipher, std::string(32, 'x')).size(), 32u);
  // A partial tail block used to come back undecrypted, as if it were plain.
  std::string out(20, '\0');
  const std::string decryptError = what_of([&] { cipher.DecryptBuffer(kNistCipher.data(), 20, out.data()); });
  EXPECT_THAT(decryptError,
              HasSubstr("Invalid buffer size '20'. In the mode without padding size should be a multiple of '16'"));
  EXPECT_THAT(decryptError, HasSubstr("Failed to decrypt buffer using AES algorithm, buffer size '20'."));
}

TEST(AesCipher, WrongKeyFailsThePaddingCheckAsOpensslError) {
  COpenSslCipherContext right(aes_keyset(kNistKey, kNistIv), 1);
  std::string other = kNistKey;
  other[0] ^= 1;
  COpenSslCipherContext wrong(aes_keyset(other, kNistIv), 1);
  // A 4-byte text: a wrong key leaves a valid padding with chance 1/256 per
  // byte pattern; this text is known to fail.
  const std::string sealed = encrypt(right, "KSPW");
  try {
    decrypt(wrong, sealed);
    FAIL() << "no exception";
  } catch (const COpenSslExc& e) {
    EXPECT_THAT(e.what(), HasSubstr("'Failed to final AES Decrypt context.' (error:"));
    EXPECT_THAT(e.what(), HasSubstr("Failed to decrypt buffer using AES algorithm, buffer size '16'."));
  }
  // The failure left nothing in the queue for a later message.
  EXPECT_EQ(what_of([] { crypto::openssl::COpenSslModule::Instance()->Check(0, "Later."); }),
            "'Later.' (Unknown error)");
  // The context serves on after a failure.
  EXPECT_EQ(decrypt(right, sealed), "KSPW");
}

TEST(AesCipher, MissingKeyMaterialIsNamed) {
  COpenSslCipherContext noKeySet(std::shared_ptr<crypto::CKeySet>(), 1);
  EXPECT_EQ(what_of([&] { noKeySet.GetEncryptedSize(1); }), "EvpCipher is not initialized.");
  const auto forAlgorithm = crypto::openssl::CreateCipherContextForAlgorithm(0, 1);
  const std::string noKey = what_of([&] { encrypt(*forAlgorithm, "x"); });
  EXPECT_THAT(noKey, HasSubstr("KeySet is not initialized."));
  EXPECT_THAT(noKey, HasSubstr("There is no AES key/initialization vector in cipher context. KeySet: 'null'."));
  EXPECT_THAT(noKey, HasSubstr("Failed to encrypt buffer using AES algorithm, buffer size '1'."));

  const auto keyless = std::make_shared<crypto::CKeySet>(id_of(3), 0, L"", 2, crypto::key_list_t{},
                                                         crypto::repair_rec_list_t{}, filetime(0, 0));
  COpenSslCipherContext noAesKey(keyless, 1);
  for (const std::string& error :
       {what_of([&] { encrypt(noAesKey, "x"); }), what_of([&] { decrypt(noAesKey, std::string(16, 'x')); })}) {
    EXPECT_THAT(error, HasSubstr("KeySet does not contain AESIVKey entry."));
    EXPECT_THAT(error, HasSubstr("KeySet: 'ID: 03030303030303030303030303030303 (storage)"));
  }
}

TEST(AesCipher, KeySetOfAnotherAlgorithmSizesNoBuffer) {
  // An RSA key set bound to the AES context: its size rule is no rule, and
  // an empty input used to size an output of 2^64 - 1 bytes.
  const auto rsa = std::make_shared<crypto::CKeySet>(id_of(4), 1, L"", 4, crypto::key_list_t{},
                                                     crypto::repair_rec_list_t{}, filetime(0, 0));
  COpenSslCipherContext cipher(rsa, 1);
  for (const std::string& error : {what_of([&] { decrypt(cipher, ""); }), what_of([&] { encrypt(cipher, ""); })})
    EXPECT_THAT(error, HasSubstr("The algorithm 'Unknown' has no block size to size an output buffer."));
}

TEST(AesCipher, KeyOrIvOfTheWrongLengthIsRefused) {
  // OpenSSL would read 32 and 16 bytes from these pointers whatever their length.
  COpenSslCipherContext shortKey(aes_keyset(kNistKey.substr(0, 16), kNistIv), 1);
  EXPECT_THAT(
      what_of([&] { encrypt(shortKey, "x"); }),
      HasSubstr("The AES key/IV blob holds a key of 16 bytes and an IV of 16 bytes; AES 256 (CBC mode) takes 32 "
                "and 16."));
  COpenSslCipherContext noIv(aes_keyset(kNistKey, ""), 1);
  EXPECT_THAT(what_of([&] { decrypt(noIv, std::string(16, 'x')); }), HasSubstr("an IV of 0 bytes"));
}

TEST(AesCipher, StreamIsOneChainEqualToTheWholeBuffer) {
  const std::string data(100, 'd');
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  const std::string whole = encrypt(cipher, data);
  std::string out(256, '\0');
  cipher.StartEncryption();
  std::size_t written = cipher.EncryptStream(data.data(), 20, out.data());
  EXPECT_EQ(written, 16u);
  written += cipher.EncryptStream(data.data() + 20, 50, out.data() + written);
  written += cipher.FinishEncryption(data.data() + 70, 30, out.data() + written);
  EXPECT_EQ(hex(out.substr(0, written)), hex(whole));

  std::string back(256, '\0');
  cipher.StartDecryption();
  std::size_t read = cipher.DecryptStream(whole.data(), 33, back.data());
  read += cipher.FinishDecryption(whole.data() + 33, whole.size() - 33, back.data() + read);
  EXPECT_EQ(back.substr(0, read), data);

  cipher.StartEncryption();
  EXPECT_EQ(cipher.EncryptStream(data.data(), 20, out.data()), 16u);
  EXPECT_EQ(cipher.FinishEncryption(nullptr, 0, out.data() + 16), 16u);
}

TEST(AesCipher, StreamStepsNeedAStart) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  std::string out(64, '\0');
  EXPECT_THAT(what_of([&] { cipher.EncryptStream("abc", 3, out.data()); }),
              HasSubstr("Stream encryption is not started."));
  cipher.StartEncryption();
  cipher.EncryptStream("abc", 3, out.data());
  // A buffer operation of the same direction ends the stream.
  encrypt(cipher, "x");
  EXPECT_THAT(what_of([&] { cipher.FinishEncryption(nullptr, 0, out.data()); }),
              HasSubstr("Stream encryption is not started."));
  EXPECT_THAT(what_of([&] { cipher.FinishDecryption(nullptr, 0, out.data()); }),
              HasSubstr("Stream decryption is not started."));
}

// A step that failed leaves the stream closed in its direction: the cipher
// state may hold half a block, so going on would chain from a broken state.
TEST(AesCipher, FailedStreamStepClosesTheStream) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  std::string out(64, '\0');
  const std::size_t tooLarge = static_cast<std::size_t>(INT_MAX);
  cipher.StartEncryption();
  EXPECT_THAT(what_of([&] { cipher.EncryptStream("abc", tooLarge, out.data()); }), HasSubstr("too large"));
  EXPECT_THAT(what_of([&] { cipher.EncryptStream("abc", 3, out.data()); }),
              HasSubstr("Stream encryption is not started."));

  cipher.StartDecryption();
  EXPECT_THAT(what_of([&] { cipher.DecryptStream("abc", tooLarge, out.data()); }), HasSubstr("too large"));
  EXPECT_THAT(what_of([&] { cipher.FinishDecryption(nullptr, 0, out.data()); }),
              HasSubstr("Stream decryption is not started."));

  // A finish closes the stream even when its final block is refused.
  cipher.StartDecryption();
  EXPECT_EQ(cipher.DecryptStream(std::string(16, 'x').data(), 16, out.data()), 0u);
  EXPECT_THAT(what_of([&] { cipher.FinishDecryption(nullptr, 0, out.data()); }),
              HasSubstr("Failed to final AES Decrypt context."));
  EXPECT_THAT(what_of([&] { cipher.DecryptStream("abc", 3, out.data()); }),
              HasSubstr("Stream decryption is not started."));

  // A new start opens it again.
  cipher.StartEncryption();
  EXPECT_EQ(cipher.EncryptStream(std::string(20, 'd').data(), 20, out.data()), 16u);
}

TEST(AesCipher, UserKeyEqualsOpensslKdfPbkdf2) {
  const auto cipher = crypto::openssl::CreateCipherContextForAlgorithm(0, 1);
  // "Pässwörd" as the UTF-16LE bytes the recovery derives from.
  const std::string password = unhex("5000e400730073007700f60072006400");
  crypto::sec_array_ptr_t salt;
  const auto keySet = cipher->GenerateUserKey(*sec(password), L"hint", salt);
  ASSERT_TRUE(salt);
  ASSERT_EQ(salt->size(), 64u);
  EXPECT_EQ(keySet->GetRole(), 5u);
  EXPECT_EQ(keySet->GetText(), L"hint");

  std::string derived = openssl("kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt hexpass:" + hex(password) +
                                " -kdfopt hexsalt:" + hex(*salt) + " -kdfopt iter:10000 PBKDF2");
  derived.erase(std::remove_if(derived.begin(), derived.end(), [](char c) { return c == ':' || c == '\n'; }),
                derived.end());
  std::transform(derived.begin(), derived.end(), derived.begin(), [](char c) { return std::tolower(c); });
  ASSERT_EQ(derived.size(), 96u);
  const auto keyIv = keySet->FindKeyByType(2)->GetAesKeyIV();
  EXPECT_EQ(hex(*keyIv->GetKeyBuffer()) + hex(*keyIv->GetIvBuffer()), derived);

  // The same salt again gives the same key, IV and id.
  const auto again = cipher->GenerateUserKey(*sec(password), L"", salt);
  EXPECT_TRUE(again->GetId()->Equals(*keySet->GetId()));
  EXPECT_TRUE(again->GetKeys()[0]->IsEqual(keySet->GetKeys()[0]));
}

TEST(AesCipher, NewUserKeyReplacesTheBoundKey) {
  const auto cipher = crypto::openssl::CreateCipherContextForAlgorithm(0, 1);
  crypto::sec_array_ptr_t salt1 = sec("salt-one");
  crypto::sec_array_ptr_t salt2 = sec("salt-two");
  cipher->GenerateUserKey(*sec("pw"), L"", salt1);
  const std::string first = encrypt(*cipher, "data");
  cipher->GenerateUserKey(*sec("pw"), L"", salt2);
  EXPECT_NE(encrypt(*cipher, "data"), first);
  // The library's own words stand between the parentheses.
  EXPECT_THAT(
      what_of<COpenSslExc>([&] { decrypt(*cipher, first); }),
      testing::AllOf(testing::StartsWith("'Failed to final AES Decrypt context.' ("),
                     testing::EndsWith(")\n--tr:Failed to decrypt buffer using AES algorithm, buffer size '16'."
                                       "\n--tr:Failed to decrypt buffer using AES algorithm, buffer size '16'.")));
  cipher->GenerateUserKey(*sec("pw"), L"", salt1);
  EXPECT_EQ(decrypt(*cipher, first), "data");
}

TEST(AesCipher, KeyIdIsMd5OfSaltedSha256OfTheKeyAlone) {
  const std::string saltHex = hex(crypto::openssl::kKeyIdSalt.data(), crypto::openssl::kKeyIdSalt.size());
  const std::string expected = testsupport::run(
      "python3 -c 'import hashlib,sys; k=bytes.fromhex(sys.argv[1]); s=bytes.fromhex(sys.argv[2]); "
      "print(hashlib.md5(hashlib.sha256(k+s).digest()).hexdigest())' " +
      hex(kNistKey) + " " + saltHex);
  EXPECT_EQ(COpenSslCipherContext::CalcKeyId(*sec(kNistKey))->ToString() + "\n", expected);

  COpenSslCipherContext maker(0u, 1);
  const auto a = maker.MakeAesKeySet(sec(kNistKey), sec(kNistIv), L"", 2);
  const auto b = maker.MakeAesKeySet(sec(kNistKey), sec(std::string(16, 'z')), L"", 2);
  EXPECT_TRUE(a->GetId()->Equals(*b->GetId()));
  EXPECT_EQ(a->GetAlgorithm(), 0u);
}

TEST(AesCipher, RandomKeysDiffer) {
  const auto cipher = crypto::openssl::CreateCipherContextForAlgorithm(0, 1);
  const auto a = cipher->GenerateRandomKey(L"a", 3);
  const auto b = cipher->GenerateRandomKey(L"b", 3);
  EXPECT_EQ(a->GetRole(), 3u);
  EXPECT_FALSE(a->GetId()->Equals(*b->GetId()));
  EXPECT_EQ(a->FindKeyByType(2)->GetBlob().size(), 74u);
  // The context now holds b.
  COpenSslCipherContext withB(b, 1);
  EXPECT_EQ(decrypt(withB, encrypt(*cipher, "x")), "x");
}

}  // namespace
