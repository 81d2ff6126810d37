// SPDX-License-Identifier: GPL-3.0-or-later
// The block crypter: which key set a buffer goes through, and its output
// against a reference AES-256-CBC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypto_factories.h"
#include "io/block/data_block.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/crypto/crypter_test_support.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/fixture_oracle.h"

namespace block_crypter_test {

using namespace cryptotest;
using alglib::crypter::CCrypterImpl;
using crypto::CKeySetCollection;
using crypto::keyset_ptr_t;
using io::block::content_ref_t;
using testing::HasSubstr;

// Derives id, key and IV from one byte, so expected values can be written by hand: 0x11 gives the
// id 11...11, 32 key bytes of 0x11 and 16 IV bytes of 0x12. Within this namespace it hides the
// shared helper of the same name that takes a key and an IV.
keyset_ptr_t aes_keyset(std::uint8_t fill) {
  const std::string key(32, static_cast<char>(fill)), iv(16, static_cast<char>(fill + 1));
  const auto blob = crypto::CAesKeyIVBlob(sec(key), sec(iv)).ToBlob();
  return std::make_shared<crypto::CKeySet>(id_of(fill), 0, L"", 2,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, filetime(0, 0));
}

// Byte i is i * 7 + 3 modulo 256, so the data starts 3, 10, 17. As 7 is odd, no value repeats
// within 256 bytes, and swapped or shifted blocks inside such a stretch are noticed.
std::string patterned(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

// The test framework builds a new fixture for each test, so key sets and collection start fresh. S
// has the id 11...11 and T has 22...22, which is how they appear in the error texts.
class BlockCrypter : public testing::Test {
 protected:
  keyset_ptr_t m_s = aes_keyset(0x11);
  keyset_ptr_t m_t = aes_keyset(0x22);
  // Members are initialised in the order of declaration, so this one has to stay below the two key
  // sets it is built from.
  std::shared_ptr<CKeySetCollection> m_keySets = std::make_shared<CKeySetCollection>(CKeySetCollection({m_s, m_t}));
};

TEST_F(BlockCrypter, EncryptsAsReferenceAesCbcDoes) {
  const std::string plain100 = patterned(100);
  // The crypter is given the key set to encrypt to; the key set the input is in comes with each
  // Crypt call, and null there means plain input.
  CCrypterImpl crypter(m_t->GetId(), m_keySets, 1);
  const content_ref_t sealed = crypter.Crypt(nullptr, content(plain100).Get());
  // 100 bytes are six blocks and four bytes, which padding fills up to seven blocks, or 112 bytes.
  ASSERT_EQ(sealed->GetSize(), 112u);
  // The key and IV are spelled out again from the fixture's rule for 0x22: 32 bytes of 0x22 and 16
  // of 0x23. A change to aes_keyset has to be repeated here.
  testsupport::expect_fixture_writes("crypto", "aes_cbc_oracle.py",
                                     "encrypt " + hex(std::string(32, '\x22')) + " " + hex(std::string(16, '\x23')),
                                     plain100, bytes_of(sealed));
  // Input that already ends on a block boundary still gets a full block of padding, so 32 bytes
  // become 48.
  EXPECT_EQ(crypter.Crypt(nullptr, content(patterned(32)).Get())->GetSize(), 48u);

  // With a null target the output is plain, and the id passed to Crypt picks the key set to
  // decrypt with. The target stays null after such a call.
  CCrypterImpl decrypter(nullptr, m_keySets, 1);
  EXPECT_EQ(bytes_of(decrypter.Crypt(m_t->GetId(), sealed.Get())), plain100);
  EXPECT_EQ(decrypter.GetKeySetId(), nullptr);
}

TEST_F(BlockCrypter, BytesDecryptedInPlaceAreWhatCryptGivesAndOnlyADecrypterDoesIt) {
  const std::string plain = patterned(100);
  CCrypterImpl crypter(m_t->GetId(), m_keySets, 1);
  const content_ref_t sealed = crypter.Crypt(nullptr, content(plain).Get());
  std::string bytes = bytes_of(sealed);
  CCrypterImpl decrypter(nullptr, m_keySets, 1);
  // The result is the plain size, while the string keeps its length: 112 bytes go in, 100 comes
  // back, and the bytes after that are no part of the message. That is why the comparison cuts the
  // string at the returned size.
  const auto size = decrypter.DecryptBytesInPlace(m_t->GetId(), reinterpret_cast<std::uint8_t*>(bytes.data()),
                                                  bytes.size());
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(bytes.substr(0, *size), plain);
  // Plain input and a crypter that encrypts leave the bytes as they are.
  std::string kept = bytes_of(sealed);
  // The check is whether the optional holds a value, not whether the size is zero. An empty
  // optional means that nothing was decrypted.
  EXPECT_FALSE(decrypter.DecryptBytesInPlace(nullptr, reinterpret_cast<std::uint8_t*>(kept.data()), kept.size()));
  EXPECT_FALSE(crypter.DecryptBytesInPlace(m_t->GetId(), reinterpret_cast<std::uint8_t*>(kept.data()), kept.size()));
  EXPECT_EQ(kept, bytes_of(sealed));
  // An unknown key set is an error, unlike the two refusals above, and it has to be raised before
  // a single byte is changed.
  const std::string error = what_of([&] {
    decrypter.DecryptBytesInPlace(id_of(0x77), reinterpret_cast<std::uint8_t*>(kept.data()), kept.size());
  });
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer."));
  EXPECT_EQ(kept, bytes_of(sealed));
}

// A metadata bank is decrypted only up to its last page in use: any whole number of cipher blocks
// from the start decrypts alone to the message's first bytes, however long the message.
TEST_F(BlockCrypter, APrefixOfWholeBlocksDecryptsWhereItLiesToTheMessagesFirstBytes) {
  // The 8197 bytes are sealed into 8208, so even the longest prefix below stops one block short of
  // the end and none of them includes the padding.
  const std::string plain = patterned(8192 + 5);
  CCrypterImpl crypter(m_t->GetId(), m_keySets, 1);
  const content_ref_t sealed = crypter.Crypt(nullptr, content(plain).Get());
  CCrypterImpl decrypter(nullptr, m_keySets, 1);
  // CBC recovers a block from its own cipher text and that of the block before it, or the IV for
  // the first, so nothing past the prefix is needed. Zero is a whole number of blocks too: the
  // call succeeds and changes nothing.
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{16}, std::size_t{4096}, std::size_t{8192}}) {
    // Each round needs a fresh copy of the cipher text, because the round before has overwritten
    // part of its own.
    std::string bytes = bytes_of(sealed);
    // The crypter is made with padding on, yet a prefix ends in ordinary message bytes. Decrypting
    // it must therefore not look for padding at its end.
    ASSERT_TRUE(decrypter.DecryptPrefixInPlace(m_t->GetId(), reinterpret_cast<std::uint8_t*>(bytes.data()), prefix));
    EXPECT_EQ(bytes.substr(0, prefix), plain.substr(0, prefix)) << prefix;
    EXPECT_EQ(bytes.substr(prefix), bytes_of(sealed).substr(prefix)) << "nothing past the prefix changes";
  }
  // One buffer goes through all three refused calls and is compared once at the end, so a write by
  // any of them would show.
  std::string kept = bytes_of(sealed);
  auto* data = reinterpret_cast<std::uint8_t*>(kept.data());
  EXPECT_FALSE(decrypter.DecryptPrefixInPlace(nullptr, data, 16));
  EXPECT_FALSE(crypter.DecryptPrefixInPlace(m_t->GetId(), data, 16));
  EXPECT_THAT(what_of([&] { decrypter.DecryptPrefixInPlace(id_of(0x77), data, 16); }),
              HasSubstr("Failed to decrypt buffer."));
  EXPECT_EQ(kept, bytes_of(sealed));
}

TEST_F(BlockCrypter, UnknownKeySetIsNamed) {
  // This collection holds T alone, which makes the id of S, known elsewhere in the fixture,
  // unknown to this crypter.
  CCrypterImpl decrypter(nullptr, std::make_shared<CKeySetCollection>(CKeySetCollection({m_t})), 1);
  const std::string error = what_of([&] { decrypter.Crypt(m_s->GetId(), content(std::string(16, 'x')).Get()); });
  EXPECT_THAT(error, HasSubstr("Keyset '11111111111111111111111111111111' not found."));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer."));
  // Creating a crypter for an unknown key set succeeds; the error comes with the first buffer. It
  // is reported as a failure to encrypt, since the input is plain.
  CCrypterImpl toUnknown(id_of(0x77), m_keySets, 1);
  EXPECT_THAT(what_of([&] { toUnknown.Crypt(nullptr, content("abc").Get()); }), HasSubstr("Failed to encrypt buffer."));
}

TEST_F(BlockCrypter, PlainToPlainAndSameKeySetAreCopies) {
  const std::string data = patterned(50);
  const content_ref_t input = content(data);
  CCrypterImpl decrypter(nullptr, m_keySets, 1);
  // Plain input can be named by the null id as well as by a null pointer. Here the source is the
  // one and the target the other, and they count as equal.
  const content_ref_t copy = decrypter.Crypt(crypto::CKeySetId::MakeSharedNull(), input.Get());
  // Even with nothing to convert, the result is a buffer of its own and not the input handed back.
  EXPECT_NE(copy.GetPtr(), input.GetPtr());
  EXPECT_EQ(bytes_of(copy), data);
  CCrypterImpl crypter(m_t->GetId(), m_keySets, 1);
  // The id is a new object with an equal value, so ids are compared by value and not by address.
  // The 50 bytes are no valid cipher text; they pass because nothing is decrypted.
  EXPECT_EQ(bytes_of(crypter.Crypt(crypto::CKeySetId::MakeShared(*m_t->GetId()), input.Get())), data);
  // Copying sets up no cipher at all, so the crypter has not created an algorithm for T even after
  // a call that names it.
  EXPECT_EQ(crypter.GetAlgorithmCount(), 0u);
}

TEST_F(BlockCrypter, ReencryptionEqualsEncryptingThePlainBytes) {
  const std::string data = patterned(77);
  CCrypterImpl toS(m_s->GetId(), m_keySets, 1);
  CCrypterImpl toT(m_t->GetId(), m_keySets, 1);
  const content_ref_t underS = toS.Crypt(nullptr, content(data).Get());
  // Going from S to T decrypts and then encrypts. The IV is part of the key set and not drawn anew
  // for each buffer, so the result can be compared with encrypting the plain bytes directly.
  EXPECT_EQ(hex(bytes_of(toT.Crypt(m_s->GetId(), underS.Get()))),
            hex(bytes_of(toT.Crypt(nullptr, content(data).Get()))));
  // 77 bytes are four blocks and 13 bytes, padded to five blocks.
  EXPECT_EQ(bytes_of(underS).size(), 80u);
  // One algorithm decrypts from S and one encrypts to T. They are kept by the crypter, so the
  // further call below finds T's and the count stays at two.
  EXPECT_EQ(toT.GetAlgorithmCount(), 2u);
  toT.Crypt(nullptr, content(data).Get());
  EXPECT_EQ(toT.GetAlgorithmCount(), 2u);
}

TEST_F(BlockCrypter, OnlyAesKeySetsHaveAnAlgorithm) {
  const auto rsa = std::make_shared<crypto::CKeySet>(id_of(0x33), 1, L"", 4, crypto::key_list_t{},
                                                     crypto::repair_rec_list_t{}, filetime(0, 0));
  // The key set is in the collection, so the lookup succeeds and the error comes from choosing an
  // algorithm for its type.
  CCrypterImpl decrypter(nullptr, std::make_shared<CKeySetCollection>(CKeySetCollection({rsa})), 1);
  EXPECT_THAT(what_of([&] { decrypter.Crypt(rsa->GetId(), content(std::string(16, 'x')).Get()); }),
              HasSubstr("There is no encryption algorithm of the specified type: [RSA]"));
  // The whole text is compared here: GetAlgorithm is called directly, so no message about a failed
  // buffer is added around this one.
  EXPECT_EQ(what_of([&] { decrypter.GetAlgorithm(nullptr); }), "Cannot create crypto algorithm for zero keyset.");
  try {
    // The exception's type matters as well as its text, which is just the name of the missing
    // argument. An exception of another type would not be caught here and would fail the test.
    CCrypterImpl none(nullptr, nullptr, 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ptrKeyCollection");
  }
}

TEST_F(BlockCrypter, WrongKeyFailsWithTheKeySetNamed) {
  CCrypterImpl toS(m_s->GetId(), m_keySets, 1);
  const content_ref_t underS = toS.Crypt(nullptr, content("KSPW").Get());
  CCrypterImpl decrypter(nullptr, m_keySets, 1);
  // The text has to carry three layers: the cipher context's failed padding check, the algorithm
  // with the id of the key set it used, and the crypter's operation. The id is that of T, the key
  // set named in the call, not of S, which sealed the data.
  const std::string error = what_of([&] { decrypter.Crypt(m_t->GetId(), underS.Get()); });
  EXPECT_THAT(error, HasSubstr(kWrongKeyFailure));
  EXPECT_THAT(error, HasSubstr("AesAlg failed to decrypt, keySet: ID: 22222222222222222222222222222222"));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer."));
}

TEST_F(BlockCrypter, DataBlockTakesTheCrypterKeySet) {
  const std::string data = patterned(300);
  auto block = io::block::CDataBlock::Create(data.size(), 0xFF, content(data), {}, nullptr);
  const auto crypter = alglib::crypter::CreateCrypter(m_t->GetId(), m_keySets, 1);
  block->Crypt(*crypter);
  EXPECT_TRUE(block->GetKeySetId().Equals(*m_t->GetId()));
  // 300 bytes are 18 blocks and 12 bytes, padded to 19 blocks, or 304 bytes.
  EXPECT_EQ(block->GetContentBuf()->GetSize(), 304u);
  // A crypter made from the collection alone has no target, so it decrypts, using the key set id
  // the block took on when it was encrypted.
  block->Crypt(*alglib::crypter::CreateCrypter(m_keySets));
  EXPECT_FALSE(block->IsEncrypted());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->GetContentBuf()->GetData()), 300), data);
}

// A restore decrypts each block it read into the same buffer; bytes someone else still holds are
// never touched, and a failure reads as it does when decrypting into a new buffer.
TEST_F(BlockCrypter, DataBlockDecryptsBytesOnlyItHoldsInPlaceAndSharedBytesIntoACopy) {
  const auto encrypter = alglib::crypter::CreateCrypter(m_t->GetId(), m_keySets, 1);
  const auto decrypter = alglib::crypter::CreateCrypter(m_keySets);
  const auto text = [](io::block::CContentBuf* buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
  };
  // The sizes cover an empty block, a single byte, an exact block that gains a whole block of
  // padding, a partial last block, and a buffer just over one mebibyte.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{300}, std::size_t{1048576 + 5}}) {
    SCOPED_TRACE(size);
    const std::string data = patterned(size);
    auto own = io::block::CDataBlock::Create(data.size(), 0xFF, content(data), {}, nullptr);
    own->Crypt(*encrypter);
    // Just the address is kept, for comparison after decrypting; the test takes no lasting hold on
    // the storage, which would make the bytes shared.
    const void* storage = own->GetContentBuf()->GetStorage().get();
    own->Crypt(*decrypter);
    EXPECT_FALSE(own->IsEncrypted());
    EXPECT_EQ(own->GetContentBuf()->GetStorage().get(), storage) << "decrypted where it lay";
    EXPECT_EQ(text(own->GetContentBuf()), data);

    // This reference stays alive next to the block's own, which makes the bytes shared and calls
    // for a copy when the block is decrypted.
    const content_ref_t sealed = encrypter->Crypt(nullptr, content(data).Get());
    const std::string sealedBytes = bytes_of(sealed);
    // The first argument is the plain size, not that of the cipher text, and the id at the end
    // marks the bytes as already encrypted under T.
    auto shared = io::block::CDataBlock::Create(data.size(), 0xFF, sealed, {}, m_t->GetId());
    shared->Crypt(*decrypter);
    EXPECT_FALSE(shared->IsEncrypted());
    EXPECT_EQ(text(shared->GetContentBuf()), data);
    EXPECT_EQ(bytes_of(sealed), sealedBytes) << "the other holder still has the cipher text";
  }

  // Sealed under S, said to be under T.
  const content_ref_t underS =
      alglib::crypter::CreateCrypter(m_s->GetId(), m_keySets, 1)->Crypt(nullptr, content("KSPW").Get());
  // Four is the plain size of the text. The false label makes the decrypter pick T, so the lookup
  // succeeds and the failure comes from the padding check.
  auto wrong = io::block::CDataBlock::Create(4, 0xFF, underS, {}, m_t->GetId());
  const std::string error = what_of([&] { wrong->Crypt(*decrypter); });
  EXPECT_THAT(error, HasSubstr(kWrongKeyFailure));
  EXPECT_THAT(error, HasSubstr("AesAlg failed to decrypt, keySet: ID: 22222222222222222222222222222222"));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer."));
}

TEST_F(BlockCrypter, RuntimeStoreCrypterSeesTheStoreAsItWas) {
  // The store is reached through a shared instance and is not rebuilt with the fixture. The fills
  // 0x44 and 0x55 appear in no other test here, so the ids cannot clash.
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const keyset_ptr_t early = aes_keyset(0x44);
  store->Add(early);
  // The crypter is made between the two additions, and that order is the point of the test: it
  // knows the early key set but not the one added later.
  const auto crypter = alglib::crypter::CreateCrypter(early->GetId());
  const keyset_ptr_t late = aes_keyset(0x55);
  store->Add(late);
  const content_ref_t sealed = crypter->Crypt(nullptr, content("x").Get());
  EXPECT_EQ(sealed->GetSize(), 16u);
  // The cipher text is really under the early key set; naming the late one makes the lookup fail
  // before any decrypting starts.
  EXPECT_THAT(what_of([&] { crypter->Crypt(late->GetId(), sealed.Get()); }), HasSubstr("not found."));
  // A crypter created at this point sees the store with its additions. Without arguments it has no
  // target, so it decrypts.
  EXPECT_EQ(bytes_of(alglib::crypter::CreateCrypter()->Crypt(early->GetId(), sealed.Get())), "x");
}

TEST_F(BlockCrypter, BufferFormsResizeShortOutputs) {
  alglib::crypter::CAesAlg alg;
  alg.Init(m_s, 1);
  EXPECT_EQ(alg.GetDescription(), "AES 256 (CBC mode)");
  const std::string data = patterned(1000);
  io::block::buf_t in(data.size(), data.data());
  io::block::buf_t sealed(0);
  // Sixteen bytes are far too few for the result. 1000 bytes are 62 blocks and 8 bytes, padded to
  // 63 blocks, so the call has to grow the buffer to 1008.
  sealed.Resize(16);
  EXPECT_EQ(alg.EncryptInto(in, sealed), 1008u);
  io::block::buf_t back(0);
  back.Resize(0);
  // The output starts empty and must end up with a data size of exactly 1000, without the eight
  // bytes of padding, because the comparison below reads as many bytes as the buffer reports.
  EXPECT_EQ(alg.DecryptInto(sealed, back), 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetData()), back.GetDataSize()), data);
}

}  // namespace block_crypter_test
