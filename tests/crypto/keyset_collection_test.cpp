// SPDX-License-Identifier: GPL-3.0-or-later
// Key-set collections and restore collections: look-ups, merging, key
// paths, and their records against bytes written down from the layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/keyset_collection.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using crypto::CKeySet;
using crypto::CKeySetCollection;
using crypto::CRestoreKeyRepairRec;
using crypto::CRestoreKeySetCollection;
using testing::HasSubstr;

std::shared_ptr<CKeySet> keyset(std::uint8_t id, std::uint32_t role, std::vector<std::uint8_t> masters = {},
                                bool withKey = false) {
  crypto::repair_rec_list_t records;
  for (std::uint8_t master : masters)
    records.push_back(std::make_shared<CRestoreKeyRepairRec>(id_of(master), sec(std::string(1, char(master)))));
  crypto::key_list_t keys;
  if (withKey) keys.push_back(std::make_shared<crypto::CKey>(2, "k", 1));
  return std::make_shared<CKeySet>(id_of(id), 0, L"", role, keys, records, filetime(0, 0));
}

std::vector<std::string> ids_of(const CKeySetCollection& collection) {
  std::vector<std::string> ids;
  for (const auto& keySet : collection.GetList()) ids.push_back(keySet->GetId()->ToString().substr(0, 2));
  return ids;
}

// The key-set record of keyset(id, role) without keys or records.
std::string bare_record(std::uint8_t id, std::uint32_t role) {
  return le32(1) + le32(0) + le32(0) + le32(role) + le32(0) + le32(0) + le32(0) + le32(0) + le32(16) +
         std::string(16, static_cast<char>(id));
}

TEST(KeySetCollection, LookUpsTakeTheFirstMatch) {
  const auto first = keyset(1, 2);
  const auto second = keyset(1, 3);
  const CKeySetCollection collection({first, second, keyset(2, 2)});
  EXPECT_EQ(collection.FindById(*id_of(1)), first);
  EXPECT_EQ(collection.FindById(*id_of(9)), nullptr);
  EXPECT_EQ(CKeySetCollection().FindById(*id_of(1)), nullptr);
  EXPECT_EQ(what_of([] { CKeySetCollection().GetById(*id_of(0xAB)); }),
            "Keyset 'abababababababababababababababab' not found.");
  EXPECT_TRUE(collection.HasRole(3));
  EXPECT_FALSE(collection.HasRole(5));
  EXPECT_TRUE(collection.FindFirstByRole(3)->GetId()->Equals(*id_of(1)));
  EXPECT_NE(collection.CloneFirst(), first);
}

TEST(KeySetCollection, SelectionsAreClonesSharingKeys) {
  const CKeySetCollection collection({keyset(1, 2, {}, true), keyset(2, 3), keyset(3, 2, {}, true)});
  const auto storage = collection.SelectByRole(2);
  EXPECT_EQ(ids_of(*storage), (std::vector<std::string>{"01", "03"}));
  EXPECT_NE(storage->GetList()[0], collection.GetList()[0]);
  EXPECT_EQ(storage->GetList()[0]->GetKeys(), collection.GetList()[0]->GetKeys());
  EXPECT_EQ(collection.SelectByAlgorithm(1)->Size(), 0u);
  EXPECT_EQ(collection.CloneAll()->Size(), 3u);
  EXPECT_FALSE(collection.AllHaveKeys());
  EXPECT_FALSE(collection.HasNoKeys());
  EXPECT_TRUE(CKeySetCollection().AllHaveKeys());
  EXPECT_TRUE(CKeySetCollection().HasNoKeys());
}

TEST(KeySetCollection, SamenessIgnoresOrder) {
  const auto a = keyset(1, 2, {}, true);
  const auto b = keyset(2, 2);
  EXPECT_TRUE(CKeySetCollection({a, b}).IsSame(CKeySetCollection({b, a})));
  EXPECT_FALSE(CKeySetCollection({a, b}).IsSame(CKeySetCollection({b, a, keyset(3, 2)})));
  EXPECT_TRUE(CKeySetCollection().IsSame(CKeySetCollection()));
}

TEST(KeySetCollection, RecordIsCountThenKeySetRecords) {
  EXPECT_EQ(written([](auto& out) { CKeySetCollection().Serialize(out); }), le32(0));
  const CKeySetCollection two({keyset(1, 2), keyset(2, 3)});
  const std::string bytes = written([&](auto& out) { two.Serialize(out); });
  EXPECT_EQ(bytes, le32(2) + bare_record(1, 2) + bare_record(2, 3));
  auto in = reader(bytes);
  EXPECT_TRUE(CKeySetCollection::Deserialize(*in)->IsSame(two));
}

TEST(KeySetCollection, CountsBeyondTheRecordFail) {
  // Says 2, holds 1 and bytes that are no record: the second read fails.
  auto notARecord = reader(le32(2) + bare_record(1, 2) + std::string(52, '\0'));
  EXPECT_THAT(what_of([&] { CKeySetCollection::Deserialize(*notARecord); }), HasSubstr("Unknown keyset version: '0'."));
  // Says 2, holds 1: refused from the count.
  auto shortOne = reader(le32(2) + bare_record(1, 2));
  EXPECT_THAT(what_of([&] { CKeySetCollection::Deserialize(*shortOne); }),
              HasSubstr("The record announces 2 key sets, but only 52 bytes remain (each takes at least 52 bytes)."));
  // A count no record could fit is refused before anything is read.
  auto huge = reader(le32(0xFFFFFFFFu) + bare_record(1, 2));
  EXPECT_THAT(what_of([&] { CKeySetCollection::Deserialize(*huge); }),
              HasSubstr("The record announces 4294967295 key sets, but only 52 bytes remain"));
}

TEST(RestoreCollection, SplitFormStartsWithTheCookie) {
  CRestoreKeySetCollection collection;
  collection.AddKeySet(keyset(1, 2));
  collection.AddAuxKeySet(keyset(2, 3));
  const std::string split = written([&](auto& out) { collection.Serialize(out, 1); });
  EXPECT_EQ(split, std::string("\x5F\xC9", 2) + le32(1) + bare_record(1, 2) + le32(1) + bare_record(2, 3));
  auto in = reader(split);
  const auto back = CRestoreKeySetCollection::Deserialize(*in, 1);
  EXPECT_EQ(ids_of(back->GetKeySets()), (std::vector<std::string>{"01"}));
  EXPECT_EQ(ids_of(back->GetAuxKeySets()), (std::vector<std::string>{"02"}));

  const std::string joined = written([&](auto& out) { collection.Serialize(out, 0); });
  EXPECT_EQ(joined, le32(2) + bare_record(1, 2) + bare_record(2, 3));
  auto joinedIn = reader(joined);
  const auto merged = CRestoreKeySetCollection::Deserialize(*joinedIn, 0);
  EXPECT_EQ(ids_of(merged->GetKeySets()), (std::vector<std::string>{"01", "02"}));
  EXPECT_TRUE(merged->GetAuxKeySets().IsEmpty());
}

TEST(RestoreCollection, WrongCookieIsABrokenStream) {
  auto in = reader(std::string(2, '\0') + le32(0) + le32(0));
  EXPECT_EQ(what_of([&] { CRestoreKeySetCollection::Deserialize(*in, 1); }),
            "Broken protocol stream: invalid restore collection cookie [0]");
  auto swapped = reader(std::string("\xC9\x5F", 2));
  EXPECT_EQ(what_of([&] { CRestoreKeySetCollection::Deserialize(*swapped, 1); }),
            "Broken protocol stream: invalid restore collection cookie [24521]");
}

TEST(RestoreCollection, AddingMergesRepairRecordsAndNeverDemotes) {
  CRestoreKeySetCollection collection;
  collection.AddKeySet(keyset(1, 2, {0xA}));
  collection.AddAuxKeySet(keyset(1, 2, {0xB}));
  EXPECT_TRUE(collection.GetAuxKeySets().IsEmpty());
  ASSERT_EQ(collection.GetKeySets().Size(), 1u);
  EXPECT_EQ(collection.GetKeySets().GetList()[0]->GetRepairRecords().size(), 2u);

  collection.AddAuxKeySet(keyset(2, 3, {0xC}));
  collection.AddKeySet(keyset(2, 3, {0xD}));
  EXPECT_TRUE(collection.GetAuxKeySets().IsEmpty());
  EXPECT_EQ(ids_of(collection.GetKeySets()), (std::vector<std::string>{"01", "02"}));
  const auto masters = collection.GetKeySets().GetList()[1]->GetRepairRecords();
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_TRUE(masters[0]->GetMasterKeySetId()->Equals(*id_of(0xC)));
  EXPECT_TRUE(masters[1]->GetMasterKeySetId()->Equals(*id_of(0xD)));

  collection.AddAuxKeySet(keyset(3, 1, {0xE}));
  collection.AddAuxKeySet(keyset(3, 1, {0xF}));
  ASSERT_EQ(collection.GetAuxKeySets().Size(), 1u);
  EXPECT_EQ(collection.GetAuxKeySets().GetList()[0]->GetRepairRecords().size(), 2u);
  collection.Clear();
  EXPECT_TRUE(collection.IsEmpty());
}

TEST(KeyPath, ShortestChainOfMasters) {
  const auto from = keyset(0xF, 2);
  const auto direct = keyset(1, 3, {0xF});
  const auto viaM = keyset(2, 1, {0xA});
  const auto m = keyset(0xA, 3, {0xF});
  const CKeySetCollection all({from, direct, viaM, m});
  EXPECT_EQ(ids_of(*CKeySetCollection::FindKeyPath(all, from, direct)), (std::vector<std::string>{"0f", "01"}));
  EXPECT_EQ(ids_of(*CKeySetCollection::FindKeyPath(all, from, viaM)), (std::vector<std::string>{"0f", "0a", "02"}));
  EXPECT_EQ(ids_of(*CKeySetCollection::FindKeyPath(all, from, nullptr)), (std::vector<std::string>{"0f"}));
  EXPECT_EQ(CKeySetCollection::FindKeyPath(all, nullptr, viaM), nullptr);
  EXPECT_TRUE(CKeySetCollection::FindKeyPath(all, nullptr, nullptr)->IsEmpty());
  // A master outside `all` ends its branch.
  EXPECT_EQ(CKeySetCollection::FindKeyPath(CKeySetCollection({from, viaM}), from, viaM), nullptr);
}

TEST(KeyPath, CircleIsSkipped) {
  const auto t = keyset(1, 1, {2});
  const auto m = keyset(2, 3, {1});
  EXPECT_EQ(CKeySetCollection::FindKeyPath(CKeySetCollection({t, m}), keyset(9, 2), t), nullptr);
}

TEST(KeyPath, DenselyLinkedKeySetsAreSearchedInLinearWork) {
  // Every key set names all earlier ones: without remembering reached key
  // sets the number of paths grows factorially.
  CKeySetCollection all;
  std::vector<std::uint8_t> masters;
  for (std::uint8_t i = 1; i <= 40; ++i) {
    all.PushBack(keyset(i, 2, masters));
    masters.insert(masters.begin(), i);
  }
  const auto unreachable = keyset(0xEE, 2);
  EXPECT_EQ(CKeySetCollection::FindKeyPath(all, unreachable, all.GetList().back()), nullptr);
  EXPECT_EQ(CKeySetCollection::FindKeyPath(all, all.GetList().front(), all.GetList().back())->Size(), 2u);
}

}  // namespace
