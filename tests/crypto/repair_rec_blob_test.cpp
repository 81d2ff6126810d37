// SPDX-License-Identifier: GPL-3.0-or-later
// The repair-record blob against bytes written down from its layout: both
// ways in (the parsing constructor and Deserialize) read one form, both ways
// out (ToBlob and Serialize) write it.
#include "crypto/repair_rec_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::CRepairRecBlob;

// The 10 reserved bytes and the three lengths.
std::string header(std::uint32_t key, std::uint32_t check, std::uint32_t salt) {
  return std::string(10, '\0') + le32(key) + le32(check) + le32(salt);
}

TEST(RepairRecBlob, AllPartsFollowTheHeaderInOrder) {
  const CRepairRecBlob blob(sec("KEY"), plain("CV"), sec("SALT5"));
  const std::string expected = std::string(2 + 8, '\0') + le32(3) + le32(2) + le32(5) + "KEYCVSALT5";
  EXPECT_EQ(hex(*CRepairRecBlob::Serialize(blob)), hex(expected));
  EXPECT_EQ(hex(*blob.ToBlob()), hex(expected));

  const auto back = CRepairRecBlob::Deserialize(sec(expected));
  EXPECT_EQ(str(*back->GetEncryptedKey()), "KEY");
  EXPECT_EQ(str(*back->GetCheckValue()), "CV");
  EXPECT_EQ(str(*back->GetSalt()), "SALT5");
  const CRepairRecBlob parsed(*sec(expected));
  EXPECT_EQ(str(*parsed.GetEncryptedKey()), "KEY");
  EXPECT_EQ(str(*parsed.GetCheckValue()), "CV");
  EXPECT_EQ(str(*parsed.GetSalt()), "SALT5");
}

TEST(RepairRecBlob, EmptyBlobIsTheBareHeader) {
  const auto bytes = CRepairRecBlob::Serialize(CRepairRecBlob(sec("")));
  EXPECT_EQ(str(*bytes), std::string(22, '\0'));
  EXPECT_EQ(str(*CRepairRecBlob(nullptr).ToBlob()), std::string(22, '\0')) << "a null key is an empty one";
  const auto back = CRepairRecBlob::Deserialize(bytes);
  ASSERT_NE(back->GetEncryptedKey(), nullptr);
  EXPECT_TRUE(back->GetEncryptedKey()->empty());
  EXPECT_EQ(back->GetCheckValue(), nullptr);
  EXPECT_EQ(back->GetSalt(), nullptr);
  EXPECT_FALSE(back->HasCheckValue());
  EXPECT_FALSE(back->HasSalt());
}

TEST(RepairRecBlob, SaltWithoutCheckValueFollowsTheKey) {
  const auto bytes = CRepairRecBlob::Serialize(CRepairRecBlob(sec("K"), plain(""), sec("12345")));
  EXPECT_EQ(str(*bytes), header(1, 0, 5) + "K12345");
  const auto back = CRepairRecBlob::Deserialize(bytes);
  EXPECT_FALSE(back->HasCheckValue());
  EXPECT_EQ(back->GetCheckValue(), nullptr);
  EXPECT_EQ(str(*back->GetSalt()), "12345");
}

TEST(RepairRecBlob, CheckValueAbsentOrEmptyIsNoCheckValue) {
  EXPECT_FALSE(CRepairRecBlob(sec("K"), nullptr, nullptr).HasCheckValue());
  EXPECT_FALSE(CRepairRecBlob(sec("K"), plain(""), sec("")).HasCheckValue());
  EXPECT_FALSE(CRepairRecBlob(sec("K"), plain(""), sec("")).HasSalt());
  EXPECT_TRUE(CRepairRecBlob(sec("K"), plain("x"), sec("y")).HasCheckValue());
  EXPECT_TRUE(CRepairRecBlob(sec("K"), plain("x"), sec("y")).HasSalt());
}

TEST(RepairRecBlob, ReservedFieldsAreIgnoredOnReadingAndWrittenAsZero) {
  const std::string bytes = unhex("FFFF0102030405060708") + le32(1) + le32(0) + le32(0) + "Z";
  const auto back = CRepairRecBlob::Deserialize(sec(bytes));
  EXPECT_EQ(str(*back->GetEncryptedKey()), "Z");
  EXPECT_EQ(str(*back->ToBlob()), header(1, 0, 0) + "Z");
}

TEST(RepairRecBlob, BytesAfterTheLastRunAreNotPartOfTheBlob) {
  const CRepairRecBlob blob(*sec(header(3, 2, 1) + "KEYCVS" + "trailing"));
  EXPECT_EQ(str(*blob.GetEncryptedKey()), "KEY");
  EXPECT_EQ(str(*blob.GetCheckValue()), "CV");
  EXPECT_EQ(str(*blob.GetSalt()), "S");
  EXPECT_EQ(str(*blob.ToBlob()), header(3, 2, 1) + "KEYCVS");
}

// A damaged length is refused before any run is allocated, with the same
// text whichever way the blob is read.
TEST(RepairRecBlob, BlobShorterThanItsHeaderSaysIsRefused) {
  struct case_t {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const case_t cases[] = {
      {"short header", std::string(6, '\0'), "RepairRec blob is truncated: 6 bytes, the header needs 22."},
      {"one byte short of the header", std::string(21, '\0'),
       "RepairRec blob is truncated: 21 bytes, the header needs 22."},
      {"short key", header(4, 0, 0) + "KEY",
       "RepairRec blob is truncated: encrypted key of 4 bytes at offset 22, only 3 bytes left."},
      {"short check value", header(1, 3, 0) + "KC",
       "RepairRec blob is truncated: check value of 3 bytes at offset 23, only 1 bytes left."},
      {"huge check value", header(3, 0xFFFFFFFFu, 0) + "KEY",
       "RepairRec blob is truncated: check value of 4294967295 bytes at offset 25, only 0 bytes left."},
      {"short salt", header(1, 0, 5) + "K1234",
       "RepairRec blob is truncated: salt of 5 bytes at offset 23, only 4 bytes left."},
      {"huge key length", header(0xFFFFFFFFu, 0, 0),
       "RepairRec blob is truncated: encrypted key of 4294967295 bytes at offset 22, only 0 bytes left."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.error + "\n--tr:Failed to deserialize RepairRec blob.";
    EXPECT_EQ(what_of([&] { CRepairRecBlob::Deserialize(sec(c.bytes)); }), expected);
    EXPECT_EQ(what_of([&] { CRepairRecBlob blob(*sec(c.bytes)); }), expected);
  }
  EXPECT_EQ(what_of([] { CRepairRecBlob::Deserialize(nullptr); }),
            "RepairRec blob is missing.\n--tr:Failed to deserialize RepairRec blob.");
}

}  // namespace
