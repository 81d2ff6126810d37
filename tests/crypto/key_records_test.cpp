// SPDX-License-Identifier: GPL-3.0-or-later
// Keys, repair records, key sets and AES key/IV blobs against bytes written
// down from their layouts, and readers fed damaged lengths and counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/blocks_vector.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::CAesKeyIVBlob;
using crypto::CKey;
using crypto::CKeySet;
using crypto::CRestoreKeyRepairRec;
using testing::HasSubstr;

// A device that cannot tell its length: readers learn it has ended only
// from a short read.
class unsized_dev_t : public io::io_dev_t {
 public:
  explicit unsized_dev_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t n = std::min<std::uint64_t>(size, m_bytes.size() - m_at);
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return n;
  }
  std::uint64_t Write(const void*, std::uint64_t) override { return 0; }

 private:
  std::string m_bytes;
  std::size_t m_at = 0;
};

std::shared_ptr<CKey> key_of(std::int32_t type, const std::string& material) {
  return std::make_shared<CKey>(type, material.data(), material.size());
}

std::string aes_blob_bytes(std::uint32_t keyLength, std::uint32_t ivLength, const std::string& runs) {
  return std::string(18, '\0') + le32(keyLength) + le32(ivLength) + runs;
}

TEST(KeyRecord, WrittenAsTypeLengthAndMaterial) {
  const std::string bytes = written([](auto& out) { key_of(2, "abc")->Serialize(out); });
  EXPECT_EQ(bytes, le32(2) + le32(3) + "abc");
  auto in = reader(bytes + "trailing");
  const auto key = CKey::Deserialize(*in);
  EXPECT_EQ(key->GetType(), 2);
  EXPECT_EQ(str(key->GetBlob()), "abc");
  EXPECT_TRUE(key->IsEqual(key_of(2, "abc")));
  EXPECT_FALSE(key->IsEqual(key_of(1, "abc")));
  EXPECT_FALSE(key->IsEqual(key_of(2, "abd")));
  EXPECT_FALSE(key->IsEqual(nullptr));
}

TEST(KeyRecord, MaterialLengthBeyondTheRecordFailsBeforeAllocating) {
  // 4 GiB announced, 5 bytes present: refused from the length alone.
  auto in = reader(le32(2) + le32(0xFFFFFFF0u) + "short");
  const std::string error = what_of([&] { CKey::Deserialize(*in); });
  EXPECT_THAT(error, HasSubstr("received less bytes (5) than expected (4294967280)."));
  EXPECT_THAT(error, HasSubstr("Failed to de-serialize encryption key from memory stream."));
}

TEST(KeyRecord, DeviceWithoutKnownLengthIsReadAsBytesArrive) {
  io::binary_stream_tt whole(std::make_shared<unsized_dev_t>(le32(0) + le32(20) + std::string(20, 'k')));
  EXPECT_EQ(str(CKey::Deserialize(whole)->GetBlob()), std::string(20, 'k'));
  io::binary_stream_tt cut(std::make_shared<unsized_dev_t>(le32(0) + le32(0x7FFFFFFFu) + std::string(20, 'k')));
  EXPECT_THAT(what_of([&] { CKey::Deserialize(cut); }),
              HasSubstr("received less bytes (20) than expected (2147483647)."));
}

TEST(KeyRecord, WipedKeyIsUnknownAndEmpty) {
  auto key = key_of(0, "secret");
  key->Wipe();
  EXPECT_EQ(key->GetType(), 101);
  EXPECT_EQ(crypto::KeyTypeName(key->GetType()), "enUnknownKey");
  EXPECT_TRUE(key->GetBlob().empty());
  EXPECT_EQ(crypto::KeyTypeName(0), "enPrivateKey");
  EXPECT_EQ(crypto::KeyTypeName(1), "enPublicKey");
  EXPECT_EQ(crypto::KeyTypeName(2), "enAESIVKey");
  EXPECT_EQ(crypto::KeyTypeName(7), "7");
}

TEST(KeyRecord, AesKeyIvOnlyFromAesKeys) {
  const std::string wrongType = what_of([] { key_of(1, "pem")->GetAesKeyIV(); });
  EXPECT_THAT(wrongType, HasSubstr("Unexpected key type: 'enPublicKey'."));
  EXPECT_THAT(wrongType, HasSubstr("Failed to cast key blob to AES key."));
  const std::string empty = what_of([] { key_of(2, "")->GetAesKeyIV(); });
  EXPECT_THAT(empty, HasSubstr("Failed to deserialize AES key/IV blob, specified data size: '0'."));
  EXPECT_THAT(empty, HasSubstr("Failed to cast key blob to AES key."));
}

TEST(AesKeyIvBlob, LayoutOfA32ByteKeyAnd16ByteIv) {
  const std::string key(32, 'K'), iv(16, 'V');
  const auto blob = CAesKeyIVBlob(sec(key), sec(iv)).ToBlob();
  EXPECT_EQ(str(*blob), aes_blob_bytes(32, 16, key + iv));
  EXPECT_EQ(blob->size(), 74u);
  const auto back = CAesKeyIVBlob::FromBlob(sec(str(*blob) + "ignored"));
  EXPECT_EQ(str(*back->GetKeyBuffer()), key);
  EXPECT_EQ(str(*back->GetIvBuffer()), iv);
}

TEST(AesKeyIvBlob, EmptyRunsHaveNullPointers) {
  const auto back = CAesKeyIVBlob::FromBlob(sec(aes_blob_bytes(0, 0, "")));
  EXPECT_EQ(back->GetKey(), nullptr);
  EXPECT_EQ(back->GetIv(), nullptr);
  EXPECT_EQ(str(*CAesKeyIVBlob(sec("k"), nullptr).ToBlob()), aes_blob_bytes(1, 0, "k"));
}

TEST(AesKeyIvBlob, LengthsBeyondTheBlobFail) {
  struct case_t {
    std::string bytes;
    std::string error;
  };
  const case_t cases[] = {
      {aes_blob_bytes(32, 16, std::string(14, 'x')), "received less bytes (14) than expected (32)."},
      {aes_blob_bytes(4, 0xFFFFFFFFu, "keys"), "received less bytes (0) than expected (4294967295)."},
      {std::string(25, '\0'), "received less bytes (3) than expected (4)."},
  };
  for (const case_t& c : cases) {
    const std::string error = what_of([&] { CAesKeyIVBlob::FromBlob(sec(c.bytes)); });
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_THAT(error, HasSubstr("Failed to deserialize AES key/IV blob, specified data size: '" +
                                 std::to_string(c.bytes.size()) + "'."));
  }
}

TEST(AlgInfo, SizesOfAesAndOfUnknownCodes) {
  const crypto::CAlgInfo aes(0);
  EXPECT_EQ(aes.GetName(), "AES 256 (CBC mode)");
  EXPECT_EQ(aes.GetKeySize(), 32);
  EXPECT_EQ(aes.GetIvSize(), 16);
  EXPECT_EQ(aes.GetBlockSize(), 16);
  EXPECT_EQ(aes.GetAlignedSize(0, true), 16);
  EXPECT_EQ(aes.GetAlignedSize(15, true), 16);
  EXPECT_EQ(aes.GetAlignedSize(16, true), 32);
  EXPECT_EQ(aes.GetAlignedSize(31, false), 16);
  const crypto::CAlgInfo other(3);
  EXPECT_EQ(other.GetName(), "Unknown");
  EXPECT_EQ(other.GetKeySize(), -1);
  EXPECT_EQ(other.GetIvSize(), -1);
  EXPECT_EQ(other.GetBlockSize(), -1);
}

std::string le64(std::uint64_t value) {
  return le32(static_cast<std::uint32_t>(value)) + le32(static_cast<std::uint32_t>(value >> 32));
}

TEST(BlocksVector, ValueCountAndBlocksLittleEndian) {
  const auto list =
      cnt::CBlocksVector::Read(plain(le32(0xFFFFFFFBu) + le64(2) + le64(7) + le64(0x1122334455667788ull)));
  EXPECT_EQ(list->value, -5);
  EXPECT_EQ(list->blocks, (std::vector<std::uint64_t>{7, 0x1122334455667788ull}));
  EXPECT_TRUE(cnt::CBlocksVector::Read(plain(le32(1) + le64(0)))->blocks.empty());
}

TEST(BlocksVector, CountBeyondTheBufferFailsBeforeAllocating) {
  EXPECT_THAT(what_of([] { cnt::CBlocksVector::Read(plain(le32(1) + le64(0xFFFFFFFFFFFFull) + le64(1))); }),
              HasSubstr("The block list announces 281474976710655 blocks, but only 8 bytes remain."));
  EXPECT_THAT(what_of([] { cnt::CBlocksVector::Read(plain(le32(1) + le32(0))); }), HasSubstr("Out of the buffer"));
}

TEST(RepairRecord, WrittenAsIdThenBlob) {
  const CRestoreKeyRepairRec record(id_of(0xAB), sec("blob"));
  const std::string bytes = written([&](auto& out) { record.Serialize(out); });
  EXPECT_EQ(bytes, le32(16) + std::string(16, '\xAB') + le32(4) + "blob");
  auto in = reader(bytes);
  const auto back = CRestoreKeyRepairRec::Deserialize(*in);
  EXPECT_TRUE(back->GetMasterKeySetId()->Equals(*id_of(0xAB)));
  EXPECT_EQ(str(*back->GetBlob()), "blob");

  auto wrongSize = reader(le32(15) + std::string(16, '\0') + le32(0));
  const std::string error = what_of([&] { CRestoreKeyRepairRec::Deserialize(*wrongSize); });
  EXPECT_THAT(error, HasSubstr("The size of the serialized keyset id is unexpected (15)."));
  EXPECT_THAT(error, HasSubstr("Failed to de-serialize keyset repair record from memory stream."));
  auto longBlob = reader(le32(16) + std::string(16, '\0') + le32(1000) + "abc");
  EXPECT_THAT(what_of([&] { CRestoreKeyRepairRec::Deserialize(*longBlob); }),
              HasSubstr("received less bytes (3) than expected (1000)."));
}

std::shared_ptr<CKeySet> sample_keyset() {
  return std::make_shared<CKeySet>(
      id_of(0x11), 0, L"hint", 2, crypto::key_list_t{key_of(2, "material")},
      crypto::repair_rec_list_t{std::make_shared<CRestoreKeyRepairRec>(id_of(0x22), sec("rb"))},
      filetime(0x01020304, 0x05060708));
}

std::string sample_keyset_bytes() {
  return le32(1) + le32(0) + le32(4) + "hint" + le32(2) + le32(1) + le32(1) + le32(0x01020304) + le32(0x05060708) +
         le32(2) + le32(8) + "material" + le32(16) + std::string(16, '\x22') + le32(2) + "rb" + le32(16) +
         std::string(16, '\x11');
}

TEST(KeySetRecord, WrittenFieldByFieldWithTheIdLast) {
  EXPECT_EQ(written([](auto& out) { sample_keyset()->Serialize(out); }), sample_keyset_bytes());
  auto in = reader(sample_keyset_bytes());
  const auto back = CKeySet::Deserialize(*in);
  EXPECT_TRUE(back->GetId()->Equals(*id_of(0x11)));
  EXPECT_EQ(back->GetText(), L"hint");
  EXPECT_EQ(back->GetRole(), 2u);
  EXPECT_EQ(back->GetAlgorithm(), 0u);
  EXPECT_EQ(back->GetCreationTime().dwLowDateTime, 0x01020304u);
  EXPECT_EQ(back->GetCreationTime().dwHighDateTime, 0x05060708u);
  ASSERT_EQ(back->GetKeys().size(), 1u);
  EXPECT_EQ(str(back->GetKeys()[0]->GetBlob()), "material");
  ASSERT_EQ(back->GetRepairRecords().size(), 1u);
  EXPECT_EQ(str(*back->GetRepairRecords()[0]->GetBlob()), "rb");
}

TEST(KeySetRecord, NonAsciiTextTravelsAsUtf8) {
  const CKeySet keySet(id_of(1), 0, L"Hinweis \u00e4\u20ac", 5, {}, {}, filetime(0, 0));
  const std::string bytes = written([&](auto& out) { keySet.Serialize(out); });
  EXPECT_EQ(bytes.substr(8, 4 + 13), le32(13) + "Hinweis \xc3\xa4\xe2\x82\xac");
  auto in = reader(bytes);
  EXPECT_EQ(CKeySet::Deserialize(*in)->GetText(), L"Hinweis \u00e4\u20ac");
  const CKeySet empty(id_of(1), 0, L"", 5, {}, {}, filetime(0, 0));
  EXPECT_EQ(written([&](auto& out) { empty.Serialize(out); }).substr(8, 4), le32(0));
}

TEST(KeySetRecord, DamagedRecordsFailCleanly) {
  const std::string good = sample_keyset_bytes();
  struct case_t {
    std::string bytes;
    std::string error;
  };
  std::string version2 = good;
  version2.replace(0, 4, le32(2));
  std::string longText = good;
  longText.replace(8, 4, le32(100));
  std::string manyKeys = good;
  manyKeys.replace(20, 4, le32(0x10000000));
  std::string manyRecords = good;
  manyRecords.replace(24, 4, le32(0xFFFFFFFFu));
  const case_t cases[] = {
      {version2, "Unknown keyset version: '2'."},
      {longText, "Failed to retrieve string from the IO device: received less bytes ("},
      {manyKeys, "The record announces 268435456 keys, but only"},
      {manyRecords, "The record announces 4294967295 repair records, but only"},
      {good.substr(0, good.size() - 3), "received less bytes (13) than expected (16)."},
  };
  for (const case_t& c : cases) {
    auto in = reader(c.bytes);
    EXPECT_THAT(what_of([&] { CKeySet::Deserialize(*in); }), HasSubstr(c.error)) << c.error;
  }
}

TEST(KeySet, RoleAndAlgorithmNames) {
  EXPECT_EQ(crypto::KeySetRoleName(0), "unknown ('0')");
  EXPECT_EQ(crypto::KeySetRoleName(7), "unknown ('7')");
  EXPECT_EQ(crypto::KeySetRoleName(10), "nas session");
  EXPECT_EQ(crypto::KeySetRoleName(2), "storage");
  EXPECT_EQ(crypto::KeySetAlgorithmName(0), "AES256CBC");
  EXPECT_EQ(crypto::KeySetAlgorithmName(1), "RSA");
  EXPECT_EQ(crypto::KeySetAlgorithmName(9), "Unknown Algorithm");
}

TEST(KeySet, TextNamesIdRoleKeysAndMasters) {
  EXPECT_EQ(sample_keyset()->ToString(),
            "ID: 11111111111111111111111111111111 (storage), keys: 1, repair records: 1 "
            "(master keys: 22222222222222222222222222222222)");
  const CKeySet zeroMaster(id_of(1), 0, L"", 3, {}, {std::make_shared<CRestoreKeyRepairRec>(id_of(0), sec(""))},
                           filetime(0, 0));
  EXPECT_THAT(zeroMaster.ToString(), testing::EndsWith(" (master keys: " + std::string(32, '0') + ")"));
  const CKeySet noMasters(id_of(1), 0, L"", 3, {}, {}, filetime(0, 0));
  EXPECT_THAT(noMasters.ToString(), testing::EndsWith(" (master keys:)"));
}

TEST(KeySet, SamenessIgnoresIdsTimesRecordsAndTextCharacters) {
  auto make = [](std::uint8_t id, const std::wstring& text, crypto::key_list_t keys, std::uint32_t low) {
    return std::make_shared<CKeySet>(
        id_of(id), 0, text, 2, std::move(keys),
        crypto::repair_rec_list_t{std::make_shared<CRestoreKeyRepairRec>(id_of(id), sec(""))}, filetime(low, 0));
  };
  const auto a = make(1, L"abc", {key_of(2, "k")}, 1);
  EXPECT_TRUE(a->IsSame(make(2, L"xyz", {key_of(2, "k")}, 2)));
  EXPECT_TRUE(a->IsSame(a));
  EXPECT_FALSE(a->IsSame(make(1, L"abc", {key_of(2, "k"), key_of(0, "p")}, 1)));
  EXPECT_FALSE(a->IsSame(make(1, L"abcd", {key_of(2, "k")}, 1)));
  EXPECT_FALSE(a->IsSame(make(1, L"abc", {key_of(2, "x")}, 1)));
  EXPECT_FALSE(a->IsSame(nullptr));
}

TEST(KeySet, ClonesShareOrCopyKeysAsNamed) {
  auto keySet = sample_keyset();
  keySet->AddKey(key_of(1, "pub"));
  const auto withoutSecrets = keySet->CloneWithoutSecrets();
  EXPECT_FALSE(withoutSecrets->HasKeys());
  EXPECT_EQ(withoutSecrets->GetRepairRecords(), keySet->GetRepairRecords());
  const auto copies = keySet->CloneWithKeyCopies();
  ASSERT_EQ(copies->GetKeys().size(), 2u);
  EXPECT_NE(copies->GetKeys()[0], keySet->GetKeys()[0]);
  EXPECT_TRUE(copies->GetKeys()[0]->IsEqual(keySet->GetKeys()[0]));
  EXPECT_FALSE(copies->HasRepairRecords());
  const auto shared = keySet->Clone();
  EXPECT_EQ(shared->GetKeys(), keySet->GetKeys());
  shared->AddKey(key_of(0, "more"));
  EXPECT_EQ(keySet->GetKeys().size(), 2u);
  EXPECT_EQ(keySet->FindKeyByType(1)->GetBlob().size(), 3u);
  EXPECT_EQ(keySet->FindKeyByType(0), nullptr);
}

TEST(KeySet, MergingTakesEachNewMasterOnce) {
  const auto x1 = std::make_shared<CRestoreKeyRepairRec>(id_of(0xAA), sec("x1"));
  const auto x2 = std::make_shared<CRestoreKeyRepairRec>(id_of(0xAA), sec("x2"));
  const auto x3 = std::make_shared<CRestoreKeyRepairRec>(id_of(0xAA), sec("x3"));
  const auto y = std::make_shared<CRestoreKeyRepairRec>(id_of(0xBB), sec("y"));
  const CKeySet keySet(id_of(1), 0, L"", 2, {}, {x1}, filetime(0, 0));
  const auto merged = keySet.CloneMergingRepairRecords({x2, x3, y});
  EXPECT_EQ(merged->GetRepairRecords(), (crypto::repair_rec_list_t{x1, y}));
}

}  // namespace
