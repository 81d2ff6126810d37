// SPDX-License-Identifier: GPL-3.0-or-later
// Key-set recovery against fixtures built by tests/fixtures/keyset_fixture.py
// from the record layouts alone, and against records made here for the
// master-key cases the fixture does not cover; in both builds, over each
// build's own cipher context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "crypto/cipher_failure.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/crypter/user_key_cache.h"
#include "crypto/crypto_factories.h"
#include "crypto/repair_rec_blob.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/crypto/crypto_test_util.h"
#ifndef _WIN32
#include "crypto/openssl/rsa_context.h"
#endif

namespace {

using namespace cryptotest;
using alglib::crypter::CWrongPasswordExc;
using crypto::CKeySet;
using crypto::CKeySetCollection;
using crypto::keyset_collection_ptr_t;
using crypto::keyset_ptr_t;
using testing::HasSubstr;

const std::wstring kPassword = L"P\u00e4ssw\u00f6rd-\u20ac";

struct expected_t {
  std::string id;
  std::string material;
};

// Runs the fixture script once for the whole suite. Under wine no Linux
// program runs: a step before the tests wrote the fixture into the build
// folder.
class KeySetRecovery : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef _WIN32
    s_dir = std::string(EXTRACT_BINARY_DIR) + "/tests/crypto/keyset_fixture";
#else
    s_scratch = new testsupport::temp_dir_t();
    s_dir = s_scratch->path();
    int status = -1;
    testsupport::run(
        std::string("python3 '") + EXTRACT_SOURCE_DIR + "/tests/fixtures/keyset_fixture.py' '" + s_dir + "'", &status);
    ASSERT_EQ(status, 0) << "fixture script failed";
#endif
    std::istringstream lines(testsupport::read_file(s_dir + "/expected.txt"));
    std::string name, id, material;
    while (lines >> name >> id >> material) s_expected[name] = {id, unhex(material)};
    ASSERT_FALSE(s_expected.empty()) << "no fixture in " << s_dir;
  }
  static void TearDownTestSuite() {
    delete s_scratch;
    s_scratch = nullptr;
  }

  static keyset_collection_ptr_t load(const std::string& name) {
    auto in = reader(testsupport::read_file(s_dir + "/" + name));
    return CKeySetCollection::Deserialize(*in);
  }

  static void expect_unlocked(const keyset_ptr_t& keySet, const std::string& name) {
    ASSERT_TRUE(keySet);
    EXPECT_EQ(keySet->GetId()->ToString(), s_expected[name].id) << name;
    ASSERT_EQ(keySet->GetKeys().size(), 1u) << name;
    EXPECT_EQ(keySet->GetKeys()[0]->GetType(), 2);
    EXPECT_EQ(hex(str(keySet->GetKeys()[0]->GetBlob())), hex(s_expected[name].material)) << name;
  }

  // S unlocked with the password and put into the process's runtime store,
  // as the restore engine does before it unlocks roles 3 and 1.
  static void unlock_storage_into_store() {
    const auto storage = load("chain.bin")->SelectByRole(2);
    const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword);
    CCommonLibCtx::Instance()->GetRuntimeKeyStore()->AddKeySets(unlocked->GetList());
  }

  static inline testsupport::temp_dir_t* s_scratch = nullptr;
  static inline std::string s_dir;
  static inline std::map<std::string, expected_t> s_expected;
};

TEST_F(KeySetRecovery, RightPasswordUnlocksExactlyTheFixtureKey) {
  const auto storage = load("chain.bin")->SelectByRole(2);
  ASSERT_EQ(storage->Size(), 1u);
  const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword);
  ASSERT_EQ(unlocked->Size(), 1u);
  // The current password's record comes second; the first one fails the
  // padding check under this password and must not end the unlock.
  expect_unlocked(unlocked->GetList()[0], "S");
  EXPECT_FALSE(storage->GetList()[0]->HasKeys());
  EXPECT_EQ(unlocked->GetList()[0]->GetText(), L"hint: the usual one");
}

TEST_F(KeySetRecovery, RecordOfAnOldPasswordStillUnlocks) {
  const auto unlocked =
      alglib::crypter::RecoverKeySetsWithPassword(load("chain.bin")->SelectByRole(2), L"old password");
  expect_unlocked(unlocked->GetList()[0], "S");
}

TEST_F(KeySetRecovery, WrongPasswordIsReportedAsWrongPassword) {
  try {
    alglib::crypter::RecoverKeySetsWithPassword(load("chain.bin")->SelectByRole(2), L"Passwort-\u20ac");
    FAIL() << "no exception";
  } catch (const CWrongPasswordExc& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot decrypt keyset with user password."));
    EXPECT_THAT(e.what(), HasSubstr("The password matches none of the 2 password record(s) of keyset '" +
                                    s_expected["S"].id + "'."));
    EXPECT_THAT(e.what(), HasSubstr("Failed to recover collection of the keysets using provided password."));
    // The front end reads this type as a wrong password.
    EXPECT_NE(dynamic_cast<const crypto::openssl::COpenSslExc*>(&e), nullptr);
  }
}

TEST_F(KeySetRecovery, DamagedRecordIsNotReportedAsWrongPassword) {
  const auto damaged = load("damaged.bin");
  try {
    alglib::crypter::RecoverKeySetsWithPassword(damaged, kPassword);
    FAIL() << "no exception";
  } catch (const CWrongPasswordExc& e) {
    FAIL() << "damage reported as a wrong password: " << e.what();
  } catch (const crypto::cipher_failure_exc_t& e) {
    FAIL() << "damage reported as a cipher failure: " << e.what();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_THAT(e.what(), HasSubstr("The password record of keyset '" + s_expected["D"].id + "' is damaged."));
    EXPECT_THAT(e.what(), HasSubstr("received less bytes"));
  }
  EXPECT_EQ(what_of<CWrongPasswordExc>([&] { alglib::crypter::RecoverKeySetsWithPassword(damaged, L"wrong"); }),
            "Cannot decrypt keyset with user password.\n--tr:The password matches none of the 1 password record(s) of "
            "keyset '" +
                s_expected["D"].id + "'.\n--tr:Failed to recover collection of the keysets using provided password.");
}

TEST_F(KeySetRecovery, MasterChainUnlocksRoleByRole) {
  unlock_storage_into_store();
  const auto chain = load("chain.bin");
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const auto meta = alglib::crypter::RecoverKeySets(chain->SelectByRole(3));
  ASSERT_EQ(meta->Size(), 1u);
  expect_unlocked(meta->GetList()[0], "M");
  store->AddKeySets(meta->GetList());
  const auto session = alglib::crypter::RecoverKeySets(chain->SelectByRole(1));
  ASSERT_EQ(session->Size(), 1u);
  expect_unlocked(session->GetList()[0], "T");
}

// A random AES key set, and a copy of it without the key whose one repair
// record opens with `master`.
struct locked_t {
  keyset_ptr_t open;
  keyset_ptr_t locked;
};

keyset_ptr_t random_keyset(std::uint32_t role) {
  // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  return crypto::CreateCipherContextForAlgorithm(0, 1)->GenerateRandomKey(std::wstring(), role);
}

crypto::sec_array_ptr_t encrypted_key_blob(crypto::ICipherContext& master, const crypto::CKey& key) {
  io::mem_stream_tt<crypto::sec_array_t> out;
  key.Serialize(out);
  return crypto::CRepairRecBlob(master.EncryptBuffer(out.get_buffer()), nullptr, nullptr).ToBlob();
}

locked_t locked_by(const keyset_ptr_t& master, std::uint32_t role) {
  const keyset_ptr_t open = random_keyset(role);
  const auto cipher = crypto::CreateCipherContext(master, 1);
  keyset_ptr_t locked = open->CloneWithoutSecrets();
  locked->AddRepairRecord(master->GetId(), encrypted_key_blob(*cipher, *open->GetKeys()[0]));
  return {open, locked};
}

TEST_F(KeySetRecovery, LaterRoundsUseKeySetsUnlockedEarlierInTheCall) {
  const keyset_ptr_t root = random_keyset(2);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(root);
  const auto middle = locked_by(root, 3);
  const auto leaf = locked_by(middle.open, 1);
  // The leaf needs the middle key set, which is in no store: it fails in the
  // first round's walk, the middle one unlocks after it, the leaf in the
  // second round.
  const auto unlocked = alglib::crypter::RecoverKeySets(
      std::make_shared<CKeySetCollection>(CKeySetCollection({leaf.locked, middle.locked})));
  ASSERT_EQ(unlocked->Size(), 2u);
  EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(middle.open->GetKeys()[0]));
  EXPECT_TRUE(unlocked->GetList()[1]->GetKeys()[0]->IsEqual(leaf.open->GetKeys()[0]));
}

TEST_F(KeySetRecovery, MasterNowhereToBeFound) {
  const auto orphan = locked_by(random_keyset(2), 3);
  const std::string error = what_of([&] {
    alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({orphan.locked})));
  });
  EXPECT_THAT(error, HasSubstr("Unable to recover 1 keyset(s)"));
  EXPECT_THAT(error, HasSubstr("Failed to recover collection of keysets."));
}

TEST_F(KeySetRecovery, FirstRecordWhoseMasterHoldsKeysIsUsed) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const keyset_ptr_t keyless = random_keyset(2)->CloneWithoutSecrets();
  const keyset_ptr_t master = random_keyset(2);
  store->AddKeySets({keyless, master});
  auto target = locked_by(master, 3);
  auto both = target.locked->CloneWithKeyCopies();
  both->SetRepairRecords({std::make_shared<crypto::CRestoreKeyRepairRec>(keyless->GetId(), sec("junk")),
                          target.locked->GetRepairRecords()[0]});
  const auto unlocked = alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({both})));
  ASSERT_EQ(unlocked->Size(), 1u);
  EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(target.open->GetKeys()[0]));
}

TEST_F(KeySetRecovery, DamagedMasterRecordIsNotAWrongPassword) {
  const keyset_ptr_t master = random_keyset(2);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(master);
  auto target = locked_by(master, 3);
  auto blob = std::make_shared<crypto::sec_array_t>(*target.locked->GetRepairRecords()[0]->GetBlob());
  // The byte before the last cipher block: the padding byte it chains into turns 0x4B or more, so
  // the padding breaks whatever the key (a flipped byte of the last block only garbles it at random).
  ASSERT_GE(blob->size(), 32u);
  (*blob)[blob->size() - 17] ^= 0x5A;
  target.locked->SetRepairRecords({std::make_shared<crypto::CRestoreKeyRepairRec>(master->GetId(), blob)});
  try {
    alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({target.locked})));
    FAIL() << "no exception";
  } catch (const CWrongPasswordExc& e) {
    FAIL() << "damage reported as a wrong password: " << e.what();
  } catch (const crypto::cipher_failure_exc_t& e) {
    FAIL() << "damage reported as a cipher failure: " << e.what();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_THAT(e.what(), HasSubstr("the record is damaged."));
    EXPECT_THAT(e.what(), HasSubstr("Unable to recover keyset '" + target.locked->GetId()->ToString() + "'."));
  }
}

TEST_F(KeySetRecovery, PasswordRecordsNeedSaltAndRecords) {
  const keyset_ptr_t none = random_keyset(2)->CloneWithoutSecrets();
  EXPECT_THAT(what_of([&] {
                alglib::crypter::RecoverKeySetsWithPassword(
                    std::make_shared<CKeySetCollection>(CKeySetCollection({none})), kPassword);
              }),
              HasSubstr("Cannot decrypt with user password: keyset doesn't contain a recovery record."));
  const keyset_ptr_t saltless = none->Clone();
  saltless->AddRepairRecord(crypto::CKeySetId::MakeSharedNull(),
                            crypto::CRepairRecBlob(sec("key"), plain(std::string(16, 'c')), nullptr).ToBlob());
  try {
    alglib::crypter::RecoverKeySetsWithPassword(std::make_shared<CKeySetCollection>(CKeySetCollection({saltless})),
                                                kPassword);
    FAIL() << "no exception";
  } catch (const CWrongPasswordExc&) {
    FAIL() << "a key set without password records is no wrong password";
  } catch (const crypto::cipher_failure_exc_t&) {
    FAIL() << "a key set without password records is no cipher failure";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot decrypt keyset with user password."));
  }
}

TEST_F(KeySetRecovery, KeySetWithKeysComesBackAsClone) {
  const keyset_ptr_t open = random_keyset(3);
  const auto unlocked = alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({open})));
  ASSERT_EQ(unlocked->Size(), 1u);
  EXPECT_NE(unlocked->GetList()[0], open);
  EXPECT_EQ(unlocked->GetList()[0]->GetKeys(), open->GetKeys());
}

TEST_F(KeySetRecovery, EmptyFirstListSucceedsWhateverTheAuxiliaryListHolds) {
  auto restore = std::make_shared<crypto::CRestoreKeySetCollection>();
  restore->AddAuxKeySet(random_keyset(2)->CloneWithoutSecrets());
  EXPECT_TRUE(alglib::crypter::RecoverRestoreKeySets(restore)->IsEmpty());
}

TEST_F(KeySetRecovery, AuxiliaryKeySetsServeAsMasters) {
  const keyset_ptr_t root = random_keyset(2);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(root);
  const auto middle = locked_by(root, 3);
  const auto leaf = locked_by(middle.open, 1);
  auto restore = std::make_shared<crypto::CRestoreKeySetCollection>();
  restore->AddKeySet(leaf.locked);
  restore->AddAuxKeySet(middle.locked);
  const auto unlocked = alglib::crypter::RecoverRestoreKeySets(restore);
  ASSERT_EQ(unlocked->Size(), 1u);
  EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(leaf.open->GetKeys()[0]));
  // The unlocked key sets went to a copy of the store only.
  EXPECT_EQ(CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Find(*middle.open->GetId()), nullptr);
}

#ifndef _WIN32
// The Windows build has no RSA contexts.
TEST_F(KeySetRecovery, RsaMasterOpensAsymmetricRecords) {
  crypto::openssl::CRsaPrivateKeyContext rsa(1024, crypto::enRsaPkcs1, crypto::enRsaReversed);
  const keyset_ptr_t master = rsa.GenerateKeys(L"rsa master", 4);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(master);
  const keyset_ptr_t open = random_keyset(2);
  crypto::openssl::CRsaPublicKeyContext pub;
  pub.InitFromKeySet(master);
  io::mem_stream_tt<crypto::sec_array_t> record;
  open->GetKeys()[0]->Serialize(record);
  const auto keyRecord = record.get_buffer();
  std::string sealed(128, '\0');
  pub.PublicEncrypt(keyRecord->data(), static_cast<int>(keyRecord->size()), sealed.data());
  keyset_ptr_t locked = open->CloneWithoutSecrets();
  locked->AddRepairRecord(master->GetId(), crypto::CRepairRecBlob(sec(sealed), nullptr, nullptr).ToBlob());
  const auto unlocked =
      alglib::crypter::RecoverAsymmetricKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({locked})));
  ASSERT_EQ(unlocked->Size(), 1u);
  EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(open->GetKeys()[0]));
  // An AES master has no private key.
  alglib::crypter::CKeySetRecovery recovery(std::make_shared<crypto::CRuntimeKeyStore>());
  EXPECT_EQ(what_of([&] { recovery.DecryptKeyWithPrivateKey(*locked->GetRepairRecords()[0], random_keyset(2)); }),
            "Cannot find private key to recover");
}
#endif

TEST_F(KeySetRecovery, RecoveredKeyMustFitTheKeySetItUnlocks) {
  const keyset_ptr_t master = random_keyset(2);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(master);
  const auto cipher = crypto::CreateCipherContext(master, 1);
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----";
  const crypto::CKey privateKey(crypto::enPrivateKey, pem.data(), pem.size());
  // An RSA key set kept under an AES master: its key is an RSA key, which
  // used to be judged by the master's algorithm and refused.
  auto rsaLocked = std::make_shared<CKeySet>(id_of(0xA1), crypto::enRsa, L"", 4, crypto::key_list_t{},
                                             crypto::repair_rec_list_t{}, filetime(0, 0));
  rsaLocked->AddRepairRecord(master->GetId(), encrypted_key_blob(*cipher, privateKey));
  const auto unlocked =
      alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({rsaLocked})));
  ASSERT_EQ(unlocked->Size(), 1u);
  ASSERT_EQ(unlocked->GetList()[0]->GetKeys().size(), 1u);
  EXPECT_EQ(unlocked->GetList()[0]->GetKeys()[0]->GetType(), crypto::enPrivateKey);
  EXPECT_EQ(str(unlocked->GetList()[0]->GetKeys()[0]->GetBlob()), pem);
  // An AES key set whose record yields anything but an AES key is damaged.
  keyset_ptr_t aesLocked = random_keyset(3)->CloneWithoutSecrets();
  aesLocked->AddRepairRecord(master->GetId(), encrypted_key_blob(*cipher, privateKey));
  const std::string error = what_of(
      [&] { alglib::crypter::RecoverKeySets(std::make_shared<CKeySetCollection>(CKeySetCollection({aesLocked}))); });
  EXPECT_THAT(error, HasSubstr("Unexpected key type: 'enPrivateKey'."));
  EXPECT_THAT(error, HasSubstr("Unable to recover keyset '" + aesLocked->GetId()->ToString() + "'."));
}

// The salt of the key set's password record that `password` opens.
crypto::sec_array_ptr_t salt_of_record(const keyset_ptr_t& keySet, std::size_t index) {
  return crypto::CRepairRecBlob(*keySet->GetRepairRecords().at(index)->GetBlob()).GetSalt();
}

constexpr int kIterations = crypto::kUserKeyPbkdf2Iterations;

TEST_F(KeySetRecovery, DerivedPasswordKeyIsReusedAndGivesTheSameKeys) {
  auto& cache = alglib::crypter::CUserKeyCache::Instance();
  cache.Clear();
  const auto storage = load("chain.bin")->SelectByRole(2);
  const auto first = alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword);
  // Only the record that accepted the password is kept: the first record
  // belongs to an old password.
  ASSERT_EQ(cache.Size(), 1u);
  const auto passwordBytes = alglib::crypter::PasswordBytes(kPassword);
  const auto salt = salt_of_record(storage->GetList()[0], 1);
  const keyset_ptr_t cached = cache.Find(*passwordBytes, *salt, kIterations, crypto::enAes256Cbc);
  ASSERT_TRUE(cached);
  // The cached key is the derivation itself, not something else that happens to open the record.
  auto fresh = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
  auto freshSalt = std::make_shared<crypto::sec_array_t>(*salt);
  const keyset_ptr_t derived = fresh->GenerateUserKey(*passwordBytes, std::wstring(), freshSalt);
  EXPECT_EQ(cached->GetId()->ToString(), derived->GetId()->ToString());
  EXPECT_TRUE(cached->GetKeys()[0]->IsEqual(derived->GetKeys()[0]));

  const auto second = alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword);
  expect_unlocked(first->GetList()[0], "S");
  expect_unlocked(second->GetList()[0], "S");
  EXPECT_EQ(cache.Size(), 1u);
  // Another iteration count, algorithm, salt or password is another derivation.
  EXPECT_FALSE(cache.Find(*passwordBytes, *salt, kIterations + 1, crypto::enAes256Cbc));
  EXPECT_FALSE(cache.Find(*passwordBytes, *salt, kIterations, crypto::enAes256Cbc + 1));
  EXPECT_FALSE(cache.Find(*passwordBytes, *salt_of_record(storage->GetList()[0], 0), kIterations, crypto::enAes256Cbc));
  EXPECT_FALSE(
      cache.Find(*alglib::crypter::PasswordBytes(L"Passwort-\u20ac"), *salt, kIterations, crypto::enAes256Cbc));
}

TEST_F(KeySetRecovery, WrongPasswordStillFailsAndIsNeverCached) {
  auto& cache = alglib::crypter::CUserKeyCache::Instance();
  cache.Clear();
  const auto storage = load("chain.bin")->SelectByRole(2);
  const auto wrong = [&] { alglib::crypter::RecoverKeySetsWithPassword(storage, L"Passwort-\u20ac"); };
  EXPECT_THAT(what_of<CWrongPasswordExc>(wrong), HasSubstr("Cannot decrypt keyset with user password."));
  EXPECT_EQ(cache.Size(), 0u);
  alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword);
  ASSERT_EQ(cache.Size(), 1u);
  // A key cached for the right password changes nothing for a wrong one.
  EXPECT_THAT(what_of<CWrongPasswordExc>(wrong), HasSubstr("The password matches none of the 2 password record(s)"));
  EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(KeySetRecovery, CachedPasswordKeyIsUsedInsteadOfADerivation) {
  auto& cache = alglib::crypter::CUserKeyCache::Instance();
  cache.Clear();
  const auto storage = load("chain.bin")->SelectByRole(2);
  const auto passwordBytes = alglib::crypter::PasswordBytes(kPassword);
  // A key of another password planted under the right password and the
  // current record's salt: the unlock must take it and so fail that record.
  for (std::size_t record = 0; record < 2; ++record) {
    auto context = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
    auto salt = salt_of_record(storage->GetList()[0], record);
    const keyset_ptr_t planted = context->GenerateUserKey(*alglib::crypter::PasswordBytes(L"other"), L"", salt);
    cache.Put(*passwordBytes, *salt, kIterations, crypto::enAes256Cbc, planted);
  }
  EXPECT_THROW(alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword), CWrongPasswordExc);
  cache.Clear();
  expect_unlocked(alglib::crypter::RecoverKeySetsWithPassword(storage, kPassword)->GetList()[0], "S");
}

TEST(UserKeyCache, KeepsTheMostRecentlyUsedEntriesAndHandsOutCopies) {
  alglib::crypter::CUserKeyCache cache;
  const crypto::sec_array_t password = *sec("pw");
  std::vector<keyset_ptr_t> keys;
  for (std::size_t i = 0; i <= alglib::crypter::CUserKeyCache::kMaxEntries; ++i) {
    keys.push_back(random_keyset(7));
    cache.Put(password, *sec("salt" + std::to_string(i)), kIterations, crypto::enAes256Cbc, keys.back());
    // Entry 0 stays in use, so entry 1 is the least recently used one when the cache is full.
    ASSERT_TRUE(cache.Find(password, *sec("salt0"), kIterations, crypto::enAes256Cbc));
  }
  EXPECT_EQ(cache.Size(), alglib::crypter::CUserKeyCache::kMaxEntries);
  EXPECT_FALSE(cache.Find(password, *sec("salt1"), kIterations, crypto::enAes256Cbc));
  const keyset_ptr_t last =
      cache.Find(password, *sec("salt" + std::to_string(keys.size() - 1)), kIterations, crypto::enAes256Cbc);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->GetKeys()[0]->IsEqual(keys.back()->GetKeys()[0]));
  EXPECT_NE(last->GetKeys()[0], keys.back()->GetKeys()[0]);
  // Clearing wipes the cache's own copies, not those handed out or put in.
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_TRUE(last->GetKeys()[0]->IsEqual(keys.back()->GetKeys()[0]));
  EXPECT_FALSE(keys.back()->GetKeys()[0]->GetBlob().empty());
}

TEST(UserKeyCache, StressConcurrentFindAndPut) {
  alglib::crypter::CUserKeyCache cache;
  const keyset_ptr_t key = random_keyset(7);
  const crypto::sec_array_t password = *sec("pw");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto salt = sec("salt" + std::to_string((i + t) % 12));
        if (const keyset_ptr_t found = cache.Find(password, *salt, kIterations, crypto::enAes256Cbc)) {
          EXPECT_TRUE(found->GetKeys()[0]->IsEqual(key->GetKeys()[0]));
        } else
          cache.Put(password, *salt, kIterations, crypto::enAes256Cbc, key);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cache.Size(), alglib::crypter::CUserKeyCache::kMaxEntries);
}

TEST(PasswordKeySets, OnlyTheirPasswordUnlocksTheStoredStorageKeySet) {
  const auto made = alglib::crypter::MakePasswordKeySets("p\xC3\xA4ss", "hint \xC3\xA4");
  ASSERT_EQ(made.stored.size(), 2u);
  const keyset_ptr_t& locked = made.stored[0];
  const keyset_ptr_t& user = made.stored[1];
  EXPECT_TRUE(locked->GetKeys().empty());
  EXPECT_TRUE(user->GetKeys().empty());
  EXPECT_EQ(locked->GetRole(), static_cast<std::uint32_t>(crypto::enStorageRole));
  EXPECT_EQ(user->GetText(), L"hint \u00E4");
  ASSERT_EQ(locked->GetRepairRecords().size(), 1u);

  const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(
      std::make_shared<CKeySetCollection>(CKeySetCollection({locked})), L"p\u00E4ss");
  ASSERT_EQ(unlocked->Size(), 1u);
  ASSERT_EQ(unlocked->GetList()[0]->GetKeys().size(), 1u);
  EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(made.storage->GetKeys()[0]));
  EXPECT_THAT(what_of<CWrongPasswordExc>([&] {
                alglib::crypter::RecoverKeySetsWithPassword(
                    std::make_shared<CKeySetCollection>(CKeySetCollection({locked})), L"pass");
              }),
              HasSubstr("Cannot decrypt keyset with user password."));
}

#ifndef _WIN32
// Several files' password keys derived ahead side by side unlock each file as its own derivation
// would, once per salt: no file derives again, a file of another password fails as it fails alone.
TEST(PasswordKeySets, KeysPreparedSideBySideUnlockEachFileOnceAndAWrongOneFailsAsAlone) {
  alglib::crypter::CUserKeyCache::Instance().Clear();
  std::vector<alglib::crypter::SPasswordKeySets> made;
  std::vector<keyset_collection_ptr_t> files;
  for (int i = 0; i < 6; ++i) {
    made.push_back(alglib::crypter::MakePasswordKeySets(i == 3 ? "other" : "p\xC3\xA4ss", "hint"));
    files.push_back(std::make_shared<CKeySetCollection>(CKeySetCollection({made.back().stored[0]})));
  }
  const auto fails = [&](const keyset_collection_ptr_t& file) {
    return what_of<CWrongPasswordExc>([&] { alglib::crypter::RecoverKeySetsWithPassword(file, L"p\u00E4ss"); });
  };
  const std::string alone = fails(files[3]);
  // The first file twice, as two chain files sharing a key set: one derivation for its salt.
  std::vector<keyset_collection_ptr_t> batch = files;
  batch.push_back(files[0]);
  const std::uint64_t before = crypto::openssl::Pbkdf2DerivationCount();
  const std::shared_ptr<void> prepared = alglib::crypter::PrepareUserKeys(batch, L"p\u00E4ss");
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, files.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_EQ(fails(batch[i]), alone);
      continue;
    }
    const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(batch[i], L"p\u00E4ss");
    ASSERT_EQ(unlocked->Size(), 1u);
    ASSERT_EQ(unlocked->GetList()[0]->GetKeys().size(), 1u);
    EXPECT_TRUE(unlocked->GetList()[0]->GetKeys()[0]->IsEqual(made[i % files.size()].storage->GetKeys()[0]));
  }
  EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, files.size());
  // Keys now cached are not derived ahead again.
  EXPECT_EQ(alglib::crypter::PrepareUserKeys({files[0], files[1]}, L"p\u00E4ss"), nullptr);
  EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - before, files.size());
}

// The Windows build's password bytes are its UTF-16 units as they are (tests/crypto/win).
TEST(PasswordBytes, Utf16LowUnitsLittleEndian) {
  EXPECT_EQ(hex(*alglib::crypter::PasswordBytes(L"A\u00e4\u20ac")), "4100e400ac20");
  // Above U+FFFF only the low 16 bits of the code remain.
  EXPECT_EQ(hex(*alglib::crypter::PasswordBytes(std::wstring(1, static_cast<wchar_t>(0x1F600)))), "00f6");
  EXPECT_TRUE(alglib::crypter::PasswordBytes(L"")->empty());
}
#endif

}  // namespace
