#include "io/repair_rec_blob.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using crypto::CRepairRecBlob;
using sec_t = CRepairRecBlob::sec_array_t;
using plain_t = CRepairRecBlob::array_t;

std::shared_ptr<sec_t> sec(const std::string& bytes) { return std::make_shared<sec_t>(bytes.begin(), bytes.end()); }
std::shared_ptr<plain_t> plain(const std::string& bytes) {
  return std::make_shared<plain_t>(bytes.begin(), bytes.end());
}
std::string text(const sec_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RepairRecBlob, AllPartsFollowTheHeaderInOrder) {
  const CRepairRecBlob blob(sec("KEY"), plain("CV"), sec("SALT5"));
  const auto bytes = CRepairRecBlob::Serialize(blob);
  EXPECT_EQ(test::to_hex(text(*bytes)),
            test::to_hex(test::hex("0000 0000000000000000 03000000 02000000 05000000") + "KEYCVSALT5"));
  const auto back = CRepairRecBlob::Deserialize(bytes);
  EXPECT_EQ(text(*back->GetEncryptedKey()), "KEY");
  EXPECT_EQ(std::string(back->GetCheckValue()->begin(), back->GetCheckValue()->end()), "CV");
  EXPECT_EQ(text(*back->GetSalt()), "SALT5");
}

TEST(RepairRecBlob, EmptyBlobIsTheBareHeader) {
  const auto bytes = CRepairRecBlob::Serialize(CRepairRecBlob(sec("")));
  EXPECT_EQ(bytes->size(), 22u);
  EXPECT_EQ(text(*bytes), std::string(22, '\0'));
  const auto back = CRepairRecBlob::Deserialize(bytes);
  EXPECT_TRUE(back->GetEncryptedKey()->empty());
  EXPECT_EQ(back->GetCheckValue(), nullptr);
  EXPECT_EQ(back->GetSalt(), nullptr);
  EXPECT_FALSE(back->HasCheckValue());
  EXPECT_FALSE(back->HasSalt());
}

TEST(RepairRecBlob, SaltWithoutCheckValueFollowsTheKey) {
  const auto bytes = CRepairRecBlob::Serialize(CRepairRecBlob(sec("K"), plain(""), sec("12345")));
  EXPECT_EQ(text(*bytes), test::hex("0000 0000000000000000 01000000 00000000 05000000") + "K12345");
  const auto back = CRepairRecBlob::Deserialize(bytes);
  EXPECT_FALSE(back->HasCheckValue());
  EXPECT_EQ(text(*back->GetSalt()), "12345");
}

TEST(RepairRecBlob, CheckValueAbsentOrEmptyIsNoCheckValue) {
  EXPECT_FALSE(CRepairRecBlob(sec("K"), nullptr, nullptr).HasCheckValue());
  EXPECT_FALSE(CRepairRecBlob(sec("K"), plain(""), sec("")).HasCheckValue());
  EXPECT_FALSE(CRepairRecBlob(sec("K"), plain(""), sec("")).HasSalt());
  EXPECT_TRUE(CRepairRecBlob(sec("K"), plain("x"), sec("y")).HasCheckValue());
}

TEST(RepairRecBlob, ReservedFieldsAreIgnoredOnReading) {
  const auto back =
      CRepairRecBlob::Deserialize(sec(test::hex("FFFF 0102030405060708 01000000 00000000 00000000") + "Z"));
  EXPECT_EQ(text(*back->GetEncryptedKey()), "Z");
}

TEST(RepairRecBlob, BlobShorterThanItsHeaderSaysIsRefused) {
  struct case_t {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string header = test::hex("0000 0000000000000000");
  const case_t cases[] = {
      {"short header", test::hex("0000 00000000"), "RepairRec blob is truncated: 6 bytes, the header needs 22."},
      {"short key", header + test::hex("04000000 00000000 00000000") + "KEY",
       "RepairRec blob is truncated: encrypted key of 4 bytes at offset 22, only 3 bytes left."},
      {"short check value", header + test::hex("01000000 03000000 00000000") + "KC",
       "RepairRec blob is truncated: check value of 3 bytes at offset 23, only 1 bytes left."},
      {"short salt", header + test::hex("01000000 00000000 05000000") + "K1234",
       "RepairRec blob is truncated: salt of 5 bytes at offset 23, only 4 bytes left."},
      {"huge key length", header + test::hex("FFFFFFFF 00000000 00000000"),
       "RepairRec blob is truncated: encrypted key of 4294967295 bytes at offset 22, only 0 bytes left."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::what_of([&] { CRepairRecBlob::Deserialize(sec(c.bytes)); }),
              c.error + "\n--tr:Failed to deserialize RepairRec blob.");
  }
}

}  // namespace
