// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's cipher context over the system's CryptoAPI.
#include "crypto/win/cipher_context.h"

#include "core/win/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::win::CWinCipherContext;
using testing::HasSubstr;

// Drives the CryptoAPI cipher context through its whole life: opened from a stored key set, or
// empty and then filled by generating one, it ciphers single buffers or streams and is asked to
// refuse what it cannot do. Expected bytes come from fixed vectors or from a second context opened
// on the same key set. Failures inside the system are produced by two scope objects that swap
// process-wide function pointers and put the former ones back on destruction, so checks that need
// the real system stand after their scopes. The last test writes a file that a separate check
// reads.
TEST(WinCipherContext, BufferSizesFollowThePaddingRule) {
  CWinCipherContext padded(true), unpadded(false);
  const struct {
    CWinCipherContext& context;
    int size;
    std::int64_t expected;
  } rows[] = {
      {padded, 0, 16}, {padded, 15, 16}, {padded, 16, 32}, {unpadded, 15, 0}, {unpadded, 32, 32},
  };
  for (const auto& row : rows) EXPECT_EQ(row.context.GetEncryptedSize(row.size), row.expected) << row.size;
  for (const auto& [size, expected] : {std::pair{0u, 16u}, {16u, 32u}, {17u, 32u}})
    EXPECT_EQ(padded.GetStreamBufferSize(size), expected) << size;
}

TEST(WinCipherContext, EncryptsAsTheStandardAndEveryBufferStartsAfresh) {
  // Without padding the ciphertext is as long as the plain text, so it can be compared with the
  // vector directly. Encrypting the same text twice shows that CBC chaining is not carried over:
  // if the second call continued from the last block of the first, its first block would already
  // differ.
  CWinCipherContext unpadded(aes_keyset(kNistKey, kNistIv), false);
  EXPECT_EQ(hex(encrypt(unpadded, kNistPlain)), hex(kNistCipher));
  EXPECT_EQ(hex(encrypt(unpadded, kNistPlain)), hex(kNistCipher));
  EXPECT_EQ(decrypt(unpadded, kNistCipher), kNistPlain);

  // openssl enc -aes-256-cbc -K 00..1f -iv a0..af.
  CWinCipherContext padded(aes_keyset(counting_bytes(0x00, 32), counting_bytes(0xa0, 16)), true);
  // Sixteen bytes already fill a block, so padding adds a whole further block: 32 bytes of
  // ciphertext, 64 hex digits.
  const std::string sixteen = "0123456789abcdef";
  const std::string cipher = encrypt(padded, sixteen);
  EXPECT_EQ(hex(cipher), "ce1cf3a4e3b87b139ba3cff10ace35b606d96b2e184bf22b73d31ba4be14d8c9");
  EXPECT_EQ(decrypt(padded, cipher), sixteen);
  EXPECT_EQ(str(*padded.DecryptBuffer(sec(cipher))), sixteen);
  // Empty input is still one block of padding when encrypted, and removing it must give back
  // nothing rather than 16 filler bytes.
  EXPECT_EQ(decrypt(padded, encrypt(padded, "")), "");
}

TEST(WinCipherContext, SizesThatCannotBeCipheredFailNamingThem) {
  // One byte more than a block is enough to be refused in both directions. The text names the size
  // and the block length, so this comes from the context's own check and not from a failed system
  // call.
  CWinCipherContext unpadded(aes_keyset(kNistKey, kNistIv), false);
  char out[64] = {};
  EXPECT_THAT(what_of([&] { unpadded.EncryptBuffer(kNistPlain.data(), 17, out); }),
              HasSubstr("Invalid buffer size '17'. In the mode without padding size should be a multiple of '16'"));
  EXPECT_THAT(what_of([&] { unpadded.DecryptBuffer(kNistCipher.data(), 17u, out); }),
              HasSubstr("Invalid buffer size '17'. In the mode without padding size should be a multiple of '16'"));
  CWinCipherContext padded(aes_keyset(kNistKey, kNistIv), true);
  // A wrong last block fails the padding check.
  EXPECT_THAT(what_of([&] { decrypt(padded, kNistCipher); }), HasSubstr("Failed to call CryptDecrypt"));
}

TEST(WinCipherContext, StreamsOfWholeBlocksEqualOnePaddedBuffer) {
  CWinCipherContext context(aes_keyset(kNistKey, kNistIv), true);
  const std::string whole = encrypt(context, kNistPlain);
  // The buffer is sized for the full 64 bytes plus padding, 80 bytes, so it has room for the
  // output of whichever piece is written to it.
  std::string out(context.GetStreamBufferSize(kNistPlain.size()), '\0');
  std::string streamed;
  context.StartEncryption();
  // Each call writes from the start of the same buffer and returns the number of bytes written.
  // The call is an argument of substr, so it has finished before substr copies, and the piece is
  // saved before the next call overwrites it.
  streamed += out.substr(0, context.EncryptStream(kNistPlain.data(), 16, out.data()));
  streamed += out.substr(0, context.EncryptStream(kNistPlain.data() + 16, 32, out.data()));
  // Only the finishing call pads: its 16 bytes become 32, which brings the stream to 16 + 32 + 32
  // = 80 bytes, the length of the single padded buffer.
  streamed += out.substr(0, context.FinishEncryption(kNistPlain.data() + 48, 16, out.data()));
  EXPECT_EQ(hex(streamed), hex(whole));

  std::string plainOut(whole.size(), '\0');
  std::string back;
  context.StartDecryption();
  back += plainOut.substr(0, context.DecryptStream(whole.data(), 32, plainOut.data()));
  // The last 48 bytes hold two blocks of text and the block of padding. The finishing call strips
  // the latter, so 32 + 32 = 64 bytes come back.
  back += plainOut.substr(0, context.FinishDecryption(whole.data() + 32, whole.size() - 32, plainOut.data()));
  EXPECT_EQ(back, kNistPlain);

  // A piece that is not whole blocks is refused by the system.
  context.StartEncryption();
  EXPECT_THAT(what_of([&] { context.EncryptStream(kNistPlain.data(), 17, out.data()); }),
              HasSubstr("Failed to call CryptEncrypt"));
}

TEST(WinCipherContext, AStreamMustBeStartedAndAFinishEndsIt) {
  CWinCipherContext context(aes_keyset(kNistKey, kNistIv), true);
  char out[64] = {};
  // The context has a key set, yet both directions refuse: a stream needs a key of its own that
  // only the start call sets up.
  EXPECT_THAT(what_of([&] { context.FinishEncryption(kNistPlain.data(), 16, out); }),
              HasSubstr("Encrypt stream key is not initialized."));
  EXPECT_THAT(what_of([&] { context.DecryptStream(kNistCipher.data(), 16, out); }),
              HasSubstr("Decrypt stream key is not initialized."));
  context.StartEncryption();
  // The 32 bytes are one block of text and one of padding. After this the stream key is gone, so
  // the next piece gets the same error as a stream that was never started, instead of being
  // chained on to finished output.
  EXPECT_EQ(context.FinishEncryption(kNistPlain.data(), 16, out), 32u);
  EXPECT_THAT(what_of([&] { context.EncryptStream(kNistPlain.data(), 16, out); }),
              HasSubstr("Encrypt stream key is not initialized."));
}

TEST(WinCipherContext, AUserKeySetIsPbkdf2OfThePasswordAndItsSalt) {
  CWinCipherContext maker(true);
  crypto::sec_array_ptr_t salt;
  // The salt is passed in and out. It is null here, so 64 random bytes are made and handed back
  // through it; the caller has to keep them to derive the same key again.
  const auto first = maker.GenerateUserKey(*sec("secret"), L"user", salt);
  ASSERT_TRUE(salt);
  EXPECT_EQ(salt->size(), 64u);
  EXPECT_EQ(first->GetRole(), crypto::enUserRole);
  crypto::sec_array_ptr_t same = salt;
  // A salt that is already set is used as it is and the caller's pointer stays the same. Another
  // context with the same password and salt therefore arrives at the same key, IV and key id.
  const auto again = CWinCipherContext(true).GenerateUserKey(*sec("secret"), L"user", same);
  EXPECT_EQ(same, salt);
  EXPECT_EQ(aes_blob_of(*again), aes_blob_of(*first));
  EXPECT_EQ(again->GetId()->ToString(), first->GetId()->ToString());

  // hashlib.pbkdf2_hmac('sha1', b'secret', bytes(range(64)), 10000, 48): key, then IV.
  crypto::sec_array_ptr_t known = sec(counting_bytes(0, 64));
  // The 48 derived bytes are cut in two: the first 32 are the AES-256 key and the last 16 the IV.
  const auto derived = CWinCipherContext(true).GenerateUserKey(*sec("secret"), L"", known);
  const auto blob = crypto::CAesKeyIVBlob::FromBlob(sec(aes_blob_of(*derived)));
  EXPECT_EQ(hex(*blob->GetKeyBuffer()), "3cad4c3c5f002fdbe7a882ae258076848f29d2592bc981380994f04080285194");
  EXPECT_EQ(hex(*blob->GetIvBuffer()), "b0289aa85f8d58546cc577c2a2aa7b2f");
  // The Linux build's key id of that key.
  EXPECT_EQ(derived->GetId()->ToString(), "9d7b1449aeb4b325b5af6b3a189ec985");
}

TEST(WinCipherContext, GeneratedKeySetsOpenContextsThatDecrypt) {
  CWinCipherContext maker(true);
  crypto::sec_array_ptr_t salt;
  const struct {
    const char* name;
    // The key sets are made through callables, not up front, because generating one also makes it
    // the maker's current key. Made in advance, the user key would already have replaced the
    // random one when the first row encrypts.
    std::function<std::shared_ptr<crypto::CKeySet>()> make;
  } generators[] = {
      {"random", [&] { return maker.GenerateRandomKey(L"random", crypto::enStorageRole); }},
      {"user", [&] { return maker.GenerateUserKey(*sec("pw"), L"user", salt); }},
  };
  for (const auto& generator : generators) {
    const auto keySet = generator.make();
    const std::string cipher = encrypt(maker, "some data");
    // Only the key set passes from the maker to this second context, so a correct result shows
    // that the set holds the very key and IV the maker encrypts with.
    const auto opened = crypto::CreateCipherContext(keySet, 1);
    EXPECT_EQ(decrypt(*opened, cipher), "some data") << generator.name;
    const auto blob = crypto::CAesKeyIVBlob::FromBlob(sec(aes_blob_of(*keySet)));
    EXPECT_EQ(blob->GetKeySize(), 32u) << generator.name;
    EXPECT_EQ(blob->GetIvSize(), 16u) << generator.name;
    // The id is computed from the key bytes alone; the IV has no part in it.
    EXPECT_EQ(keySet->GetId()->ToString(), crypto::win::CalcKeyId(*blob->GetKeyBuffer())->ToString());
  }
}

// Refuses one key parameter; every other goes to the system.
struct refused_param_t {
  // The hook is a plain function pointer and cannot carry an object, so its state is static. That
  // allows one such object at a time: a nested one would overwrite both the refused parameter and
  // the saved call.
  static inline std::uint32_t refused = 0;
  static inline crypto::win::set_key_param_call_t system = nullptr;
  static int Call(crypto::win::key_handle_t key, std::uint32_t param, const std::uint8_t* data) {
    if (param == refused) {
      // The failure looks like the system's own: the error code is set first, then zero is
      // returned.
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return system(key, param, data);
  }
  explicit refused_param_t(std::uint32_t param) {
    refused = param;
    system = crypto::win::set_set_key_param_call(&Call);
  }
  ~refused_param_t() { crypto::win::set_set_key_param_call(system); }
};

TEST(WinCipherContext, AKeySetThatFailsPartWayLeavesTheContextsKeyAsItWas) {
  const auto old = aes_keyset(kNistKey, kNistIv);
  // IV, mode and padding are refused in turn, so key setup breaks off at a different step on each
  // round. A fresh context per round keeps one round's outcome out of the next.
  for (const std::uint32_t param : {crypto::win::kParamIv, crypto::win::kParamMode, crypto::win::kParamPadding}) {
    CWinCipherContext context(old, true);
    crypto::sec_array_ptr_t salt;
    {
      // The refusal has to end before the check below, because opening a second context on the old
      // key set sets these same parameters and would fail too.
      const refused_param_t refuse(param);
      EXPECT_THAT(what_of([&] { context.GenerateRandomKey(L"new", crypto::enStorageRole); }),
                  HasSubstr("Failed to set crypto key param. Param '" + std::to_string(param) + "'."));
      EXPECT_THAT(what_of([&] { context.GenerateUserKey(*sec("pw"), L"new", salt); }),
                  HasSubstr("Failed to generate user AES key."));
    }
    // What the context encrypts now still opens with the old key set.
    EXPECT_EQ(decrypt(*crypto::CreateCipherContext(old, 1), encrypt(context, kNistPlain)), kNistPlain) << param;
  }
}

// The system's random source fails every call.
struct failing_random_t {
  static int Call(crypto::win::prov_handle_t, std::uint32_t, std::uint8_t*) {
    SetLastError(static_cast<DWORD>(NTE_FAIL));
    return 0;
  }
  // The initializer installs the failing call and keeps the one it replaced, so constructing the
  // object is all that is needed and the destructor can put the former call back.
  crypto::win::gen_random_call_t system = crypto::win::set_gen_random_call(&Call);
  ~failing_random_t() { crypto::win::set_gen_random_call(system); }
};

TEST(WinCipherContext, AFailingRandomSourceLeavesTheContextsKeyAndTheSaltAsTheyWere) {
  const auto old = aes_keyset(kNistKey, kNistIv);
  CWinCipherContext context(old, true);
  crypto::sec_array_ptr_t salt;
  {
    const failing_random_t failing;
    // Both texts are expected in one message: the inner cause and the operation that failed
    // because of it.
    EXPECT_THAT(what_of([&] { context.GenerateRandomKey(L"new", crypto::enStorageRole); }),
                testing::AllOf(HasSubstr("Can't generate random initialize vector."),
                               HasSubstr("Failed to generate random AES key.")));
    EXPECT_THAT(what_of([&] { context.GenerateUserKey(*sec("pw"), L"new", salt); }),
                testing::AllOf(HasSubstr("Can't generate random salt."), HasSubstr("Failed to generate user AES key.")));
    EXPECT_FALSE(salt) << "no salt is handed out when none was made";
    // This can run while the random source still fails, since opening a stored key set and
    // encrypting with it draw no random bytes.
    EXPECT_EQ(decrypt(*crypto::CreateCipherContext(old, 1), encrypt(context, kNistPlain)), kNistPlain);
    // A given salt needs no random bytes.
    crypto::sec_array_ptr_t given = sec(counting_bytes(0, 64));
    EXPECT_EQ(context.GenerateUserKey(*sec("pw"), L"", given)->GetRole(), static_cast<std::uint32_t>(crypto::enUserRole));
  }
  // With the system's source back in place the same operation succeeds, so the failure above left
  // nothing behind.
  CWinCipherContext fresh(true);
  EXPECT_EQ(fresh.GenerateRandomKey(L"", crypto::enStorageRole)->GetKeys().size(), 1u);
}

TEST(WinCipherContext, ContextsRefuseKeySetsTheyCannotUse) {
  EXPECT_THAT(what_of([] { CWinCipherContext(nullptr, true); }),
              testing::AllOf(HasSubstr("KeySet is not initialized."),
                             HasSubstr("Failed to initialize cipher context (Win). Keyset: 'null'.")));
  const auto noKeys = std::make_shared<crypto::CKeySet>(id_of(1), 0, L"", 2, crypto::key_list_t{},
                                                        crypto::repair_rec_list_t{}, filetime(0, 0));
  EXPECT_THAT(what_of([&] { CWinCipherContext(noKeys, true); }), HasSubstr("KeySet does not contain AESIVKey entry."));
  const auto blob = crypto::CAesKeyIVBlob(sec(kNistKey), sec(kNistIv)).ToBlob();
  // This set does hold a key with a real blob, so it is turned down for its algorithm number and
  // not for a missing key as the one before.
  const auto rsa = std::make_shared<crypto::CKeySet>(id_of(1), 1, L"", 2,
                                                     crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                                     crypto::repair_rec_list_t{}, filetime(0, 0));
  EXPECT_THAT(what_of([&] { CWinCipherContext(rsa, true); }),
              HasSubstr("Failed to create Cipher context, unknown algorithm '1'."));
  EXPECT_THAT(what_of([] { crypto::CreateCipherContextForAlgorithm(7, 1); }),
              HasSubstr("Failed to create Cipher context, unknown algorithm '7'."));
  // A stored key of the wrong length is refused before the system sees it.
  EXPECT_THAT(what_of([] { CWinCipherContext(aes_keyset(kNistKey.substr(0, 16), kNistIv), true); }),
              HasSubstr("are not AES-256's 32 and 16."));
}

}  // namespace

namespace {

// Key sets and ciphertexts made here for tests/fixtures/win_cipher_check.py,
// which opens them with Python's cryptography and hashlib after this test
// (the CTest fixture win_cipher_made). Lines: "random" key, IV, key id,
// plain text and ciphertext in hex; "user" password, salt, key, IV, key id.
TEST(WinCipherAcrossBuilds, WritesKeySetsAndCiphertextsForTheLinuxCheck) {
  const auto blobOf = [](const crypto::CKeySet& keySet) {
    return crypto::CAesKeyIVBlob::FromBlob(sec(str(keySet.FindKeyByType(crypto::enAESIVKey)->GetBlob())));
  };
  CWinCipherContext maker(true);
  // Generating the set also loads it into the maker, so the encryption below uses the key and IV
  // that are written out beside it.
  const auto random = maker.GenerateRandomKey(L"", crypto::enStorageRole);
  const std::string plainText = "bytes made under wine, opened by the Linux check";
  const std::string cipher = encrypt(maker, plainText);
  const auto randomBlob = blobOf(*random);
  // "pa" and U+1F600 as UTF-16LE, as the Windows program hands a password over.
  const std::string password("p\0a\0\x3d\xd8\x00\xde", 8);
  crypto::sec_array_ptr_t salt;
  const auto user = CWinCipherContext(true).GenerateUserKey(*sec(password), L"", salt);
  const auto userBlob = blobOf(*user);
  const std::string path = std::string(EXTRACT_BINARY_DIR) + "/tests/crypto/win_cipher_check.txt";
  // Binary mode keeps each line end a single byte on Windows, and truncation drops the lines of an
  // earlier run.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The plain text goes out in hex because it contains spaces, which separate the fields of a
  // line.
  out << "random " << hex(*randomBlob->GetKeyBuffer()) << ' ' << hex(*randomBlob->GetIvBuffer()) << ' '
      << random->GetId()->ToString() << ' ' << hex(plainText) << ' ' << hex(cipher) << '\n';
  out << "user " << hex(password) << ' ' << hex(*salt) << ' '
      << hex(*userBlob->GetKeyBuffer()) << ' ' << hex(*userBlob->GetIvBuffer()) << ' ' << user->GetId()->ToString()
      << '\n';
  // Closing flushes the buffer, so a write that fails only at that point still shows in the state
  // checked next.
  out.close();
  EXPECT_TRUE(out.good()) << path;
}

}  // namespace
