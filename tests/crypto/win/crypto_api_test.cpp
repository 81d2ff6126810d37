// SPDX-License-Identifier: GPL-3.0-or-later
// The system's CryptoAPI and CNG through crypto::win, against published
// test values and values hashlib and `openssl enc` give for the same input.
#include "crypto/win/crypto_api.h"

// clang-format off
#include "core/win/windows_api.h"
#include <wincrypt.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/win/cipher_context.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace crypto::win;
using cryptotest::counting_bytes;
using cryptotest::hex;
using cryptotest::sec;
using cryptotest::unhex;
using cryptotest::what_of;

// Encrypts in place through the key: the whole input as the final piece.
std::string EncryptFinal(const CCryptoKey& key, const std::string& plain) {
  // The system encrypts in place, so the buffer needs 16 spare bytes for padding: 16 bytes of text
  // become 32. The length goes in as the size of the text and comes back as the size of the
  // ciphertext, which is where the result is cut.
  std::string buffer = plain + std::string(16, '\0');
  DWORD length = static_cast<DWORD>(plain.size());
  if (!CryptEncrypt(static_cast<HCRYPTKEY>(key.GetHandle()), 0, TRUE, 0, reinterpret_cast<BYTE*>(buffer.data()),
                    &length, static_cast<DWORD>(buffer.size())))
    return "failed " + std::to_string(GetLastError());
  return buffer.substr(0, length);
}

// The import has to come first, as the parameters are set on the key it creates. Mode and padding
// are passed as pointers to DWORD, while the IV is passed as its raw 16 bytes with no length
// beside it.
crypto_key_ptr_t CbcKey(const provider_ptr_t& provider) {
  auto key = std::make_shared<CCryptoKey>(provider);
  key->Import(CPlainTextBlobAdapter(kAlgAes256, *sec(counting_bytes(0x00, 32))));
  key->SetParam(kParamIv, counting_bytes(0xa0, 16).data());
  const DWORD mode = kModeCbc, padding = kPaddingPkcs5;
  key->SetParam(kParamMode, &mode);
  key->SetParam(kParamPadding, &padding);
  return key;
}

TEST(CryptoApi, AnImportedKeyEncryptsAsOpensslEncDoes) {
  const provider_ptr_t provider = CreateProvider();
  const crypto_key_ptr_t key = CbcKey(provider);
  // openssl enc -aes-256-cbc -K 00..1f -iv a0..af of the same 16 bytes.
  const std::string expected = "ce1cf3a4e3b87b139ba3cff10ace35b606d96b2e184bf22b73d31ba4be14d8c9";
  EXPECT_EQ(hex(EncryptFinal(*key->Duplicate(), "0123456789abcdef")), expected);
  // Each duplicate restarts from the IV, the original included.
  EXPECT_EQ(hex(EncryptFinal(*key->Duplicate(), "0123456789abcdef")), expected);
  // The original goes last: had encrypting through the duplicates moved its chaining state, this
  // result would differ.
  EXPECT_EQ(hex(EncryptFinal(*key, "0123456789abcdef")), expected);
  EXPECT_EQ(key->GetParamSize(kParamIv), 16u);
}

TEST(CryptoApi, ANonFinalPieceMustBeWholeBlocks) {
  const crypto_key_ptr_t key = CbcKey(CreateProvider());
  std::string buffer(32, 'x');
  // 17 bytes are one block and one byte over. The buffer has room for 32, so lack of space is not
  // the reason for the refusal; a piece that is not final gets no padding to fill it up.
  DWORD length = 17;
  EXPECT_FALSE(CryptEncrypt(static_cast<HCRYPTKEY>(key->GetHandle()), 0, FALSE, 0,
                            reinterpret_cast<BYTE*>(buffer.data()), &length, 32));
}

TEST(CryptoApi, PlainTextBlobsHoldTheKeyAfterATwelveByteHeader) {
  const CPlainTextBlobAdapter empty;
  // A blob made without a key reserves the largest size, 12 bytes of header and 4096 of key, so
  // that an export can be written into it. This is also why 4097 bytes are refused below.
  EXPECT_EQ(empty.GetBlobSize(), 4108u);
  EXPECT_EQ(empty.GetBlobType(), 8u);
  const CPlainTextBlobAdapter built(kAlgAes256, *sec(counting_bytes(0x00, 32)));
  EXPECT_EQ(built.GetBlobSize(), 44u);
  // The header starts with the blob type 08 and ends with the key length as a little-endian
  // number, 20000000 for 32 bytes. The algorithm id stands between them.
  EXPECT_EQ(hex(built.GetBlobData(), 12), "0802000010660000" "20000000");
  EXPECT_EQ(hex(*built.GetKeyBytes()), hex(counting_bytes(0x00, 32)));
  EXPECT_EQ(what_of([] { CPlainTextBlobAdapter(kAlgAes256, *sec(std::string(4097, 'k'))); }),
            "Key of 4097 bytes does not fit a plain-text key blob.");

  CCryptoKey generated(CreateProvider());
  // The key must be generated as exportable, or the system would not give out its bytes.
  generated.Generate(kAlgAes256, kExportable);
  const CPlainTextBlobAdapter exported;
  generated.Export(exported);
  // After the export the blob reports what was written, 12 + 32 = 44 bytes, and no longer the 4108
  // it had reserved.
  EXPECT_EQ(exported.GetBlobSize(), 44u);
  EXPECT_EQ(exported.GetKeyBytes()->size(), 32u);
}

TEST(CryptoApi, ImportingOverAKeyDestroysItEvenWhenTheImportFails) {
  CCryptoKey key(CreateProvider());
  key.Import(CPlainTextBlobAdapter(kAlgAes256, *sec(counting_bytes(0x00, 32))));
  // A 5-byte key is no AES-256 key.
  EXPECT_THAT(what_of([&] { key.Import(CPlainTextBlobAdapter(kAlgAes256, *sec("short"))); }),
              testing::HasSubstr("Failed to import crypto key."));
  // The old key is released before the new import is tried, so a failed import leaves no key at
  // all. A caller that still needs the old one must import into a separate object.
  EXPECT_EQ(what_of([&] { key.GetHandle(); }), "Cryptographic key is not initialized.");
}

// Every provider acquisition fails; the names asked for are kept.
struct failing_acquisition_t {
  // The names are static because the hook is a plain function that has no object to reach. The
  // constructor clears them, so each scope counts from zero.
  static inline std::vector<std::wstring> names;
  static int Call(prov_handle_t* provider, const wchar_t* name) {
    names.push_back(name);
    *provider = 0;
    SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    return 0;
  }
  acquire_context_call_t system = set_acquire_context_call(&Call);
  failing_acquisition_t() { names.clear(); }
  ~failing_acquisition_t() { set_acquire_context_call(system); }
};

TEST(CryptoApi, AProviderThatCannotBeAcquiredFailsWithTheSystemsCode) {
  {
    const failing_acquisition_t failing;
    // The exception is caught here by type because its error code is checked too, not only its
    // text.
    try {
      CreateProvider();
      FAIL() << "no exception";
    } catch (const CCryptoApiExc& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("Failed to create RSA and AES cryptographic provider"));
      EXPECT_EQ(static_cast<DWORD>(e.get_code()), static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    }
    // This system is newer than the one that had only the prototype.
    ASSERT_EQ(failing_acquisition_t::names.size(), 1u);
    EXPECT_EQ(failing_acquisition_t::names[0], L"Microsoft Enhanced RSA and AES Cryptographic Provider");
    // This makes a further acquisition and adds to the recorded names, so it has to follow the
    // count above.
    EXPECT_THAT(what_of([] { crypto::win::CWinCipherContext(true); }),
                testing::HasSubstr("Cipher context: failed to create Cryptographic Service Provider."));
  }
  EXPECT_NE(CreateProvider()->GetHandle(), 0u);
}

TEST(CryptoApi, DigestsAreThePublishedValues) {
  const auto md5 = CalcMd5("abc", 3);
  EXPECT_EQ(hex(*md5), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(*CalcSha256("abc", 3, nullptr, 0)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The two parts are hashed as one run of bytes with nothing between them, so where the input is
  // split makes no difference. A null second part of length 0 adds nothing.
  EXPECT_EQ(hex(*CalcSha256("a", 1, "bc", 2)), hex(*CalcSha256("abc", 3, nullptr, 0)));
  CHash hash;
  EXPECT_EQ(what_of([&] { hash.GetInfo(); }), "Hash info not initialized.");
  EXPECT_EQ(what_of([&] { hash.GetHandle(); }), "Cryptographic hash is not initialized.");
  EXPECT_EQ(what_of([] { md5_info_t().GetBlockSize(); }), "Method is not implemented.");
}

TEST(CryptoApi, KeyIdsEqualTheLinuxBuilds) {
  // hashlib: md5(sha256(key + salt)) for the key 00..1f.
  EXPECT_EQ(CalcKeyId(*sec(counting_bytes(0x00, 32)))->ToString(), "0a6501561658bf34a2b315ffe1204c02");
}

// The second function takes no iteration count; its result matches 10000 rounds. Its 48 bytes
// exceed the 20 of one SHA-1 output, so three derived blocks are joined and the last is cut to 8
// bytes.
TEST(CryptoApi, Pbkdf2OverCngIsTheStandardOne) {
  // RFC 6070, two iterations.
  EXPECT_EQ(hex(*DerivePbkdf2HmacSha1(*sec("password"), *sec("salt"), 2, 20)),
            "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  // hashlib.pbkdf2_hmac('sha1', b'secret', bytes(range(64)), 10000, 48).
  EXPECT_EQ(hex(*DerivePkcs5Key(*sec("secret"), *sec(counting_bytes(0, 64)), 48)),
            "3cad4c3c5f002fdbe7a882ae258076848f29d2592bc981380994f04080285194"
            "b0289aa85f8d58546cc577c2a2aa7b2f");
}

}  // namespace
