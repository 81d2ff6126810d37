// SPDX-License-Identifier: GPL-3.0-or-later
// The OpenSSL AES cipher context's own contract: sizes, streams, its error
// texts, key making against the openssl command line and key ids; what both
// builds' contexts share is in aes_context_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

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

// Drives cipher contexts through whole-buffer calls and through the Start, Stream and Finish
// steps, and checks the results against expected sizes, against each other and against the openssl
// and python3 tools. Padding adds at least one byte, so an input of whole blocks grows by a full
// block: 15 bytes become 16, but 16 become 32. A context keeps separate stream state for
// encryption and decryption, which an error or a buffer call of the same direction ends. Errors
// are checked by parts of their text, since outer layers add context to the inner message.
TEST(AesCipher, PaddedSizes) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  for (const auto& [in, out] : std::vector<std::pair<int, int>>{{0, 16}, {15, 16}, {16, 32}}) {
    std::string data(static_cast<std::size_t>(in), 'p');
    std::string buffer(static_cast<std::size_t>(out), '\0');
    EXPECT_EQ(cipher.EncryptBuffer(data.data(), in, buffer.data()), static_cast<std::uint32_t>(out));
    // The room is that of the padded data; the returned count tells how much of it is text.
    std::string back(buffer.size(), '\0');
    EXPECT_EQ(cipher.DecryptBuffer(buffer.data(), static_cast<std::uint32_t>(out), back.data()),
              static_cast<std::uint32_t>(in));
    EXPECT_EQ(back.substr(0, in), data);
  }
  EXPECT_EQ(cipher.EncryptBuffer(plain(""))->size(), 16u);
  EXPECT_EQ(cipher.GetStreamBufferSize(0), 16u);
  EXPECT_EQ(cipher.GetStreamBufferSize(16), 32u);
  COpenSslCipherContext unpadded(aes_keyset(kNistKey, kNistIv), 0);
  // The stream size keeps the extra block here as well: 16 bytes ask for 32.
  EXPECT_EQ(unpadded.GetStreamBufferSize(16), 32u);
}

TEST(AesCipher, WrongKeyFailsThePaddingCheckAsOpensslError) {
  COpenSslCipherContext right(aes_keyset(kNistKey, kNistIv), 1);
  std::string other = kNistKey;
  // One flipped bit in the key is enough to make the decrypted block unrelated to the text,
  // including its padding.
  other[0] ^= 1;
  COpenSslCipherContext wrong(aes_keyset(other, kNistIv), 1);
  // A 4-byte text: a wrong key leaves a valid padding with chance 1/256 per
  // byte pattern; this text is known to fail.
  const std::string sealed = encrypt(right, "KSPW");
  try {
    decrypt(wrong, sealed);
    FAIL() << "no exception";
  } catch (const COpenSslExc& e) {
    // The exception carries two layers: the step that failed, with OpenSSL's own error, and the
    // buffer operation around it with its size. The four characters were padded to one block,
    // hence 16.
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
  // With a null key set the constructor succeeds, and the error comes at first use. Even asking
  // for a size fails, because the size rule depends on the key set.
  COpenSslCipherContext noKeySet(std::shared_ptr<crypto::CKeySet>(), 1);
  EXPECT_EQ(what_of([&] { noKeySet.GetEncryptedSize(1); }), "EvpCipher is not initialized.");
  // This context knows its algorithm but has no keys, so it gets as far as the cipher setup and
  // fails there. The message then holds three layers, from the missing key set out to the buffer
  // call.
  const auto forAlgorithm = crypto::openssl::CreateCipherContextForAlgorithm(0, 1);
  const std::string noKey = what_of([&] { encrypt(*forAlgorithm, "x"); });
  EXPECT_THAT(noKey, HasSubstr("KeySet is not initialized."));
  EXPECT_THAT(noKey, HasSubstr("There is no AES key/initialization vector in cipher context. KeySet: 'null'."));
  EXPECT_THAT(noKey, HasSubstr("Failed to encrypt buffer using AES algorithm, buffer size '1'."));

  // A key set that exists but whose key list is empty; the error then names it by its id, 16 bytes
  // of 03, instead of 'null'.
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
  // Both directions must refuse before an output buffer is sized, which is why empty input is
  // used.
  for (const std::string& error : {what_of([&] { decrypt(cipher, ""); }), what_of([&] { encrypt(cipher, ""); })})
    EXPECT_THAT(error, HasSubstr("The algorithm 'Unknown' has no block size to size an output buffer."));
}

TEST(AesCipher, KeyOrIvOfTheWrongLengthIsRefused) {
  // OpenSSL would read 32 and 16 bytes from these pointers whatever their length.
  COpenSslCipherContext shortKey(aes_keyset(kNistKey.substr(0, 16), kNistIv), 1);
  // The lengths are checked when the key is first used, not in the constructor, and the message
  // gives both even if just one is wrong.
  EXPECT_THAT(
      what_of([&] { encrypt(shortKey, "x"); }),
      HasSubstr("The AES key/IV blob holds a key of 16 bytes and an IV of 16 bytes; AES 256 (CBC mode) takes 32 "
                "and 16."));
  COpenSslCipherContext noIv(aes_keyset(kNistKey, ""), 1);
  EXPECT_THAT(what_of([&] { decrypt(noIv, std::string(16, 'x')); }), HasSubstr("an IV of 0 bytes"));
}

// However the data is cut into steps, the output must equal that of one buffer call. Each step
// returns the bytes it wrote, and the caller moves its output position by that count, not by the
// input size.
TEST(AesCipher, StreamIsOneChainEqualToTheWholeBuffer) {
  const std::string data(100, 'd');
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  const std::string whole = encrypt(cipher, data);
  std::string out(256, '\0');
  cipher.StartEncryption();
  // Of 20 bytes one block of 16 comes out and 4 are held back. The next step has 4 + 50 = 54,
  // writes 48 and holds 6; the finish pads 6 + 30 = 36 to 48. Together that is 112, the padded
  // size of 100.
  std::size_t written = cipher.EncryptStream(data.data(), 20, out.data());
  EXPECT_EQ(written, 16u);
  written += cipher.EncryptStream(data.data() + 20, 50, out.data() + written);
  written += cipher.FinishEncryption(data.data() + 70, 30, out.data() + written);
  EXPECT_EQ(hex(out.substr(0, written)), hex(whole));

  std::string back(256, '\0');
  cipher.StartDecryption();
  // 33 bytes are two blocks and one byte, so the cut falls inside a block and the remainder must
  // be carried into the finish.
  std::size_t read = cipher.DecryptStream(whole.data(), 33, back.data());
  read += cipher.FinishDecryption(whole.data() + 33, whole.size() - 33, back.data() + read);
  EXPECT_EQ(back.substr(0, read), data);

  cipher.StartEncryption();
  EXPECT_EQ(cipher.EncryptStream(data.data(), 20, out.data()), 16u);
  // A finish may come without data: the 4 bytes still held are padded to one last block.
  EXPECT_EQ(cipher.FinishEncryption(nullptr, 0, out.data() + 16), 16u);
}

TEST(AesCipher, StreamStepsNeedAStart) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  std::string out(64, '\0');
  EXPECT_THAT(what_of([&] { cipher.EncryptStream("abc", 3, out.data()); }),
              HasSubstr("Stream encryption is not started."));
  cipher.StartEncryption();
  // Leaves three bytes held in the cipher state, which the buffer call below discards by starting
  // over; finishing the stream afterwards would otherwise chain from the wrong data.
  cipher.EncryptStream("abc", 3, out.data());
  // A buffer operation of the same direction ends the stream.
  encrypt(cipher, "x");
  EXPECT_THAT(what_of([&] { cipher.FinishEncryption(nullptr, 0, out.data()); }),
              HasSubstr("Stream encryption is not started."));
  // Decryption needs its own start; having started encryption does not count for it.
  EXPECT_THAT(what_of([&] { cipher.FinishDecryption(nullptr, 0, out.data()); }),
              HasSubstr("Stream decryption is not started."));
}

// A step that failed leaves the stream closed in its direction: the cipher
// state may hold half a block, so going on would chain from a broken state.
TEST(AesCipher, FailedStreamStepClosesTheStream) {
  COpenSslCipherContext cipher(aes_keyset(kNistKey, kNistIv), 1);
  std::string out(64, '\0');
  // OpenSSL takes lengths as int, and INT_MAX plus a block would not fit. The text passed has just
  // three bytes, so the size must be refused before anything is read.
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
  // Nothing comes out yet: with padding on, the last whole block is held until the finish, because
  // it may contain the padding to be removed.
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
  // A null salt asks for a new one, which is handed back through this parameter; a filled one is
  // used as it is. Whoever wants the same key later has to keep it.
  crypto::sec_array_ptr_t salt;
  const auto keySet = cipher->GenerateUserKey(*sec(password), L"hint", salt);
  ASSERT_TRUE(salt);
  ASSERT_EQ(salt->size(), 64u);
  EXPECT_EQ(keySet->GetRole(), 5u);
  EXPECT_EQ(keySet->GetText(), L"hint");

  // The 48 bytes are one PBKDF2 result split in two: the first 32 are the AES key and the last 16
  // the IV.
  std::string derived = openssl("kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt hexpass:" + hex(password) +
                                " -kdfopt hexsalt:" + hex(*salt) + " -kdfopt iter:10000 PBKDF2");
  // The tool prints upper-case hex pairs with colons and a newline, so these are removed and the
  // letters lowered to match hex().
  derived.erase(std::remove_if(derived.begin(), derived.end(), [](char c) { return c == ':' || c == '\n'; }),
                derived.end());
  std::transform(derived.begin(), derived.end(), derived.begin(), [](char c) { return std::tolower(c); });
  ASSERT_EQ(derived.size(), 96u);
  const auto keyIv = keySet->FindKeyByType(2)->GetAesKeyIV();
  EXPECT_EQ(hex(*keyIv->GetKeyBuffer()) + hex(*keyIv->GetIvBuffer()), derived);

  // The same salt again gives the same key, IV and id.
  const auto again = cipher->GenerateUserKey(*sec(password), L"", salt);
  // The hint is empty this time and the id is still equal, so the hint has no part in it.
  EXPECT_TRUE(again->GetId()->Equals(*keySet->GetId()));
  EXPECT_TRUE(again->GetKeys()[0]->IsEqual(keySet->GetKeys()[0]));
}

TEST(AesCipher, KeyIdIsMd5OfSaltedSha256OfTheKeyAlone) {
  const std::string saltHex = hex(crypto::openssl::kKeyIdSalt.data(), crypto::openssl::kKeyIdSalt.size());
  const std::string expected = testsupport::run(
      "python3 -c 'import hashlib,sys; k=bytes.fromhex(sys.argv[1]); s=bytes.fromhex(sys.argv[2]); "
      "print(hashlib.md5(hashlib.sha256(k+s).digest()).hexdigest())' " +
      hex(kNistKey) + " " + saltHex);
  // The newline is added because Python's print ends its output with one.
  EXPECT_EQ(COpenSslCipherContext::CalcKeyId(*sec(kNistKey))->ToString() + "\n", expected);

  COpenSslCipherContext maker(0u, 1);
  const auto a = maker.MakeAesKeySet(sec(kNistKey), sec(kNistIv), L"", 2);
  // Only the IV differs from the first key set. Equal ids therefore mean equal keys, but not equal
  // IVs.
  const auto b = maker.MakeAesKeySet(sec(kNistKey), sec(std::string(16, 'z')), L"", 2);
  EXPECT_TRUE(a->GetId()->Equals(*b->GetId()));
  EXPECT_EQ(a->GetAlgorithm(), 0u);
}

}  // namespace
