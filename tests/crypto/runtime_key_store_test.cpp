// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime key store: identifiers, roles, copies and its lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/util/base64.h"
#include "crypto/runtime_key_store.h"
#include "crypto/runtime_objects.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/crypto/crypto_test_util.h"

namespace runtime_key_store_test {

using namespace cryptotest;
using crypto::CKeySet;
using crypto::CRuntimeKeyStore;

std::shared_ptr<CKeySet> keyset(std::uint8_t id, std::uint32_t role, const std::string& material = "k") {
  return std::make_shared<CKeySet>(
      id_of(id), 0, L"", role, crypto::key_list_t{std::make_shared<crypto::CKey>(2, material.data(), material.size())},
      crypto::repair_rec_list_t{}, filetime(0, 0));
}

TEST(RuntimeKeyStore, SecondAddOfAnIdReplacesTheFirst) {
  CRuntimeKeyStore store;
  store.Add(keyset(1, 2, "first"));
  store.AddKeySets({keyset(3, 3), keyset(1, 2, "second")});
  std::vector<std::string> ids;
  store.ListIds(ids);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], id_of(1)->ToString());
  EXPECT_EQ(ids[1], id_of(3)->ToString());
  EXPECT_EQ(str(store.Find(*id_of(1))->GetKeys()[0]->GetBlob()), "second");
}

TEST(RuntimeKeyStore, StoresCopiesThatShareTheKeys) {
  CRuntimeKeyStore store;
  const auto mine = keyset(1, 2);
  store.Add(mine);
  const auto stored = store.Get(*id_of(1));
  EXPECT_NE(stored, mine);
  mine->AddKey(std::make_shared<crypto::CKey>(1, "p", 1));
  EXPECT_EQ(stored->GetKeys().size(), 1u);
  mine->WipeKeys();
  EXPECT_EQ(stored->GetKeys()[0]->GetType(), 101);
}

TEST(RuntimeKeyStore, MissesAndNullArguments) {
  CRuntimeKeyStore store;
  EXPECT_EQ(store.Find(*id_of(7)), nullptr);
  EXPECT_EQ(what_of([&] { store.Get(*id_of(7)); }),
            "Key set (id: '07070707070707070707070707070707') doesn't exist in runtime store.");
  EXPECT_EQ(what_of([&] { store.Find(std::shared_ptr<crypto::CKeySetId>()); }), "Key set ID is not specified.");
  EXPECT_EQ(what_of([&] { store.Get(std::shared_ptr<crypto::CKeySetId>()); }), "Key set ID is not specified.");
  EXPECT_EQ(what_of([&] { store.Add(std::shared_ptr<CKeySet>()); }), "Key set is not specified.");
}

TEST(RuntimeKeyStore, FindsByBase64OfSixteenBytesOnly) {
  CRuntimeKeyStore store;
  store.Add(keyset(5, 2));
  const auto raw = id_of(5)->GetData();
  EXPECT_NE(store.FindByBase64Id(util::base64_encode(raw.data(), raw.size())), nullptr);
  EXPECT_EQ(store.FindByBase64Id(util::base64_encode(raw.data(), 15)), nullptr);
  // Appended to a named string: GCC 12 sees a read past the string in the inlined move of a
  // temporary one (a false -Warray-bounds).
  std::string seventeen(raw.begin(), raw.end());
  seventeen += 'x';
  EXPECT_EQ(store.FindByBase64Id(util::base64_encode(seventeen.data(), 17)), nullptr);
  EXPECT_EQ(store.FindByBase64Id(""), nullptr);
}

TEST(RuntimeKeyStore, SelectsByRoleInIdOrder) {
  CRuntimeKeyStore store;
  store.AddKeySets({keyset(9, 3), keyset(2, 1), keyset(4, 3)});
  CRuntimeKeyStore::keyset_list_t meta{keyset(0xFF, 8)};
  store.SelectByRole(3, meta);
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_TRUE(meta[1]->GetId()->Equals(*id_of(4)));
  EXPECT_TRUE(meta[2]->GetId()->Equals(*id_of(9)));
  EXPECT_EQ(meta[1], store.Find(*id_of(4)));
  CRuntimeKeyStore::keyset_list_t users;
  store.SelectByRole(5, users);
  EXPECT_TRUE(users.empty());
  CRuntimeKeyStore::keyset_list_t all;
  store.GetAll(all);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[0], store.Find(*id_of(2)));
}

TEST(RuntimeKeyStore, CloneIsIndependentAndCarriesPolicies) {
  CRuntimeKeyStore store;
  store.Add(keyset(1, 2));
  store.SetPolicySlot2(io::block::crypto_policy_t(true, id_of(1), true));
  const auto copy = store.Clone();
  copy->Add(keyset(2, 2));
  EXPECT_EQ(store.Find(*id_of(2)), nullptr);
  EXPECT_NE(copy->Find(*id_of(1)), store.Find(*id_of(1)));
  EXPECT_EQ(copy->GetPolicySlot2().GetType(), io::block::crypto_policy_t::enCrypt);
  EXPECT_EQ(copy->GetPolicySlot1().GetType(), io::block::crypto_policy_t::enNoCryptoProcessing);
}

TEST(RuntimeKeyStore, ProcessContextHoldsOneStoreThatALaterInstallKeeps) {
  crypto::InstallRuntimeObjects();
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  ASSERT_NE(store, nullptr);
  store->Add(keyset(7, 1));
  crypto::InstallRuntimeObjects();
  EXPECT_EQ(store, CCommonLibCtx::Instance()->GetRuntimeKeyStore());
  EXPECT_NE(store->Find(*id_of(7)), nullptr);
}

// What is left of a leased key set after some releases: in the store with its key, or gone with
// its key wiped, also for those who took a copy of it while it was there.
TEST(RuntimeKeyStore, TheLastReleaseOfAKeySetNobodyAddedErasesItAndWipesItsKeys) {
  enum class step_t { lease, add, release };
  const struct {
    const char* what;
    std::vector<step_t> steps;
    bool stays;
  } cases[] = {
      {"leased once, released", {step_t::lease, step_t::release}, false},
      {"leased twice, released once", {step_t::lease, step_t::lease, step_t::release}, true},
      {"leased twice, released twice", {step_t::lease, step_t::lease, step_t::release, step_t::release}, false},
      {"added, then leased and released", {step_t::add, step_t::lease, step_t::release}, true},
      {"leased, added, released", {step_t::lease, step_t::add, step_t::release}, true},
      {"released more often than leased", {step_t::lease, step_t::release, step_t::release}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRuntimeKeyStore store;
    store.Add(keyset(2, 1, "a neighbour"));
    // The key of the stored key set just before each release, as a copy from the store holds it.
    std::shared_ptr<crypto::CKey> copied;
    for (const step_t step : c.steps) {
      if (step == step_t::lease) store.Lease(keyset(1, 2, "material"));
      if (step == step_t::add) store.Add(keyset(1, 2, "material"));
      if (step != step_t::release) continue;
      CRuntimeKeyStore::keyset_list_t all;
      store.GetAll(all);
      for (const auto& keySet : all)
        if (keySet->GetId()->Equals(*id_of(1))) copied = keySet->GetKeys()[0];
      store.Release(*id_of(1));
    }
    const auto found = store.Find(*id_of(1));
    EXPECT_EQ(found != nullptr, c.stays);
    ASSERT_NE(copied, nullptr);
    if (c.stays) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(str(found->GetKeys()[0]->GetBlob()), "material");
      EXPECT_EQ(str(copied->GetBlob()), "material");
    } else {
      EXPECT_EQ(copied->GetType(), 101) << "a released key set kept its key";
      EXPECT_TRUE(copied->GetBlob().empty());
    }
    ASSERT_NE(store.Find(*id_of(2)), nullptr);
    EXPECT_EQ(str(store.Find(*id_of(2))->GetKeys()[0]->GetBlob()), "a neighbour");
  }
  CRuntimeKeyStore store;
  store.Release(*id_of(9));
  std::vector<std::string> ids;
  store.ListIds(ids);
  EXPECT_TRUE(ids.empty());
}

// Holders lease and release one key set from many threads: while a thread holds a lease the key
// set is in the store with its key, and when all are done it is gone.
TEST(RuntimeKeyStore, StressConcurrentLeasesKeepTheKeySetWhileAnyIsHeld) {
  CRuntimeKeyStore store;
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        store.Lease(keyset(1, 2, "material"));
        const auto held = store.Find(*id_of(1));
        if (!held || !held->HasKeys() || held->GetKeys()[0]->GetType() != 2) ++missing;
        store.Release(*id_of(1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(store.Find(*id_of(1)), nullptr);
}

TEST(RuntimeKeyStore, StressConcurrentAddsFindsAndClones) {
  CRuntimeKeyStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 500; ++i) {
        const auto id = static_cast<std::uint8_t>((t * 50 + i) % 200);
        store.Add(keyset(id, 1 + i % 3));
        store.Find(*id_of(static_cast<std::uint8_t>(i % 200)));
        CRuntimeKeyStore::keyset_list_t out;
        store.SelectByRole(2, out);
        for (const auto& k : out) k->ToString();
        if (i % 50 == 0) store.Clone();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> ids;
  store.ListIds(ids);
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace runtime_key_store_test

namespace runtime_key_store_test {

// Two key sets compared with each other from both sides while others change
// them: comparisons take one key-set mutex at a time, so nothing deadlocks.
TEST(KeySet, StressConcurrentComparisonsAndChanges) {
  const auto a = keyset(1, 2);
  const auto b = keyset(2, 2);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) a->IsSame(b);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) b->IsSame(a);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      a->AddKey(std::make_shared<crypto::CKey>(1, "p", 1));
      b->SetKeys(a->GetKeys());
      b->AddRepairRecord(id_of(3), sec("r"));
      a->CloneMergingRepairRecords(b->GetRepairRecords());
      a->ToString();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(a->GetKeys().size(), 201u);
  EXPECT_TRUE(a->IsSame(b));
}

}  // namespace runtime_key_store_test
