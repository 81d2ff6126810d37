// SPDX-License-Identifier: GPL-3.0-or-later
// The safe decrypter: failed blocks become zeros of their size, are logged
// and counted; good blocks pass as the inner crypter makes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypter/safe_decrypter.h"
#include "tests/crypto/crypter_test_support.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/logging/log_test_support.h"

namespace safe_decrypter_test {

using namespace cryptotest;
using alglib::crypter::CSafeDecrypter;
using io::block::content_ref_t;
using testing::HasSubstr;

crypto::keyset_ptr_t aes_keyset(std::uint8_t fill) {
  const auto blob = crypto::CAesKeyIVBlob(sec(std::string(32, static_cast<char>(fill))),
                                          sec(std::string(16, static_cast<char>(fill))))
                        .ToBlob();
  return std::make_shared<crypto::CKeySet>(id_of(fill), 0, L"", 2,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, filetime(0, 0));
}

TEST(SafeDecrypter, FailedBlockBecomesZerosAndIsCounted) {
  const auto known = aes_keyset(0x10);
  const auto unknown = aes_keyset(0x20);
  const auto sealed =
      alglib::crypter::CreateCrypter(
          unknown->GetId(), std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection({unknown})), 1)
          ->Crypt(nullptr, content(std::string(4000, 'p')).Get());
  // The pool hands storage back as its last user left it: leave plaintext there.
  content_ref_t stale = io::block::AllocContentBuf(sealed->GetSize());
  std::memset(stale->GetData(), 'P', sealed->GetSize());
  stale.Release();

  auto sink = std::make_shared<counting_sink_t>();
  CSafeDecrypter decrypter(std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection({known})), sink);
  logtest::process_log_capture_t log;
  const content_ref_t result = decrypter.Crypt(unknown->GetId(), sealed.Get());
  EXPECT_EQ(result->GetSize(), sealed->GetSize());
  EXPECT_EQ(bytes_of(result), std::string(sealed->GetSize(), '\0'));
  EXPECT_EQ(sink->failures(), 1);
  EXPECT_EQ(decrypter.GetFailedBlocks(), 1u);
  EXPECT_EQ(decrypter.GetKeySetId(), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("Content block decryption error."));
  EXPECT_THAT(log.text(), HasSubstr("Keyset '" + unknown->GetId()->ToString() + "' not found."));
}

TEST(SafeDecrypter, GoodAndPlainBlocksPassUncounted) {
  const auto known = aes_keyset(0x30);
  const auto keySets = std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection({known}));
  const auto sealed = alglib::crypter::CreateCrypter(known->GetId(), keySets, 1)->Crypt(nullptr, content("data").Get());
  auto sink = std::make_shared<counting_sink_t>();
  CSafeDecrypter decrypter(keySets, sink);
  EXPECT_EQ(bytes_of(decrypter.Crypt(known->GetId(), sealed.Get())), "data");
  EXPECT_EQ(bytes_of(decrypter.Crypt(nullptr, content("plain").Get())), "plain");
  EXPECT_EQ(sink->failures(), 0);
}

TEST(SafeDecrypter, WrongKeyIsAFailedBlockToo) {
  const auto right = aes_keyset(0x40);
  auto wrong = std::make_shared<crypto::CKeySet>(right->GetId(), 0, L"", 2, aes_keyset(0x41)->GetKeys(),
                                                 crypto::repair_rec_list_t{}, filetime(0, 0));
  const auto sealed =
      alglib::crypter::CreateCrypter(right->GetId(),
                                     std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection({right})), 1)
          ->Crypt(nullptr, content("KSPW").Get());
  auto sink = std::make_shared<counting_sink_t>();
  CSafeDecrypter decrypter(std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection({wrong})), sink);
  EXPECT_EQ(bytes_of(decrypter.Crypt(right->GetId(), sealed.Get())), std::string(16, '\0'));
  EXPECT_EQ(sink->failures(), 1);
}

TEST(SafeDecrypter, NeedsASink) {
  EXPECT_THROW(CSafeDecrypter(std::make_shared<crypto::CKeySetCollection>(), nullptr), exc::runtime_exc_t);
}

}  // namespace safe_decrypter_test
