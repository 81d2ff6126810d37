// SPDX-License-Identifier: GPL-3.0-or-later
// Key-set recovery with a password over the Windows build's cipher context.
#include "crypto/crypter/keyset_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypter/password_key_sets.h"
#include "crypto/keyset_collection.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using alglib::crypter::CWrongPasswordExc;
using testing::HasSubstr;

// Checks that a storage key set locked with a UTF-8 password opens again with the same password
// given as a wide string, whose UTF-16 units are used as little-endian bytes without conversion.
TEST(WinPasswordRecovery, APasswordIsItsUtf16UnitsAsTheyAre) {
  // U+1F600 is the pair D83D DE00 here.
  EXPECT_EQ(hex(*alglib::crypter::PasswordBytes(L"pa\xD83D\xDE00")), "700061003dd800de");
}

TEST(WinPasswordRecovery, TheRightPasswordUnlocksTheStorageKeyAndAWrongOneIsSaidToBeWrong) {
  // "pa" and U+1F600 in UTF-8.
  const auto made = alglib::crypter::MakePasswordKeySets("pa\xF0\x9F\x98\x80", "hint");
  auto stored = std::make_shared<crypto::CKeySetCollection>();
  for (const auto& keySet : made.stored) stored->PushBack(keySet);
  const auto storage = stored->SelectByRole(crypto::enStorageRole);
  ASSERT_EQ(storage->Size(), 1u);
  // The stored form carries no usable keys, so the key compared below can only have come from the
  // recovery.
  EXPECT_FALSE(storage->GetList()[0]->HasKeys());

  const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(storage, L"pa\xD83D\xDE00");
  ASSERT_EQ(unlocked->Size(), 1u);
  EXPECT_EQ(hex(aes_blob_of(*unlocked->GetList()[0])), hex(aes_blob_of(*made.storage)));

  try {
    // This is the right password without its last unit. The lone surrogate is neither rejected nor
    // replaced; it simply makes a different password, reported by its own exception type.
    alglib::crypter::RecoverKeySetsWithPassword(storage, L"pa\xD83D");
    FAIL() << "no exception";
  } catch (const CWrongPasswordExc& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot decrypt keyset with user password."));
  }
}

}  // namespace
