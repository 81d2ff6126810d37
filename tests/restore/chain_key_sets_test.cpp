// SPDX-License-Identifier: GPL-3.0-or-later
// Key sets of a chain: which storages are asked for them, unlocking them with the password in
// role order, and the key sets a restore point is given for the blocks it names.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "core/io/mem_stream.h"
#include "crypto/cipher_context.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/chain_key_sets.h"
#include "restore/restore_point_builder.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/temp_dir.h"

namespace restore {
namespace {

// Reports a version word of its choosing and counts the key-set retrievals it is asked for.
class versioned_factory_t : public stglib::CHtStgFactory {
 public:
  versioned_factory_t() : CHtStgFactory(nullptr, nullptr) {}
  std::uint32_t GetStgVersion(const stglib::CStgPath&) override { return version; }
  void RetrieveKeySetsFromEncryptedStorage(const stglib::CStgPath&, stglib::key_sets_t& keySets) override {
    ++retrievals;
    // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
    // read past it (a false -Warray-bounds).
    keySets.push_back(std::make_shared<crypto::CKeySet>(cryptotest::id_of(0x42), 0, std::wstring(), 2,
                                                        crypto::key_list_t{}, crypto::repair_rec_list_t{},
                                                        cryptotest::filetime(0, 0)));
  }

  // The host factory tells the version through the same open that reads the key sets; this one
  // answers the two questions apart, as the interface's own form asks them.
  bool RetrieveKeySetsIfKeyed(const stglib::CStgPath& path, stglib::key_sets_t& keySets) override {
    return IStgFactory::RetrieveKeySetsIfKeyed(path, keySets);
  }

  std::uint32_t version = 0;
  int retrievals = 0;
};

class ChainKeySetsTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, m_factory);
  }

  std::shared_ptr<versioned_factory_t> m_factory = std::make_shared<versioned_factory_t>();
};

TEST_F(ChainKeySetsTest, OnlyStoragesOfKeyedVersionsAreAskedForKeySets) {
  const struct {
    std::uint32_t version;
    bool keyed;
  } cases[] = {{0, false}, {1, false}, {4, false}, {5, false}, {6, false},    {7, true},     {8, false},
               {9, true},  {10, true}, {11, true}, {12, true}, {65544, true}, {65545, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    m_factory->version = c.version;
    m_factory->retrievals = 0;
    const auto keySets = RetrieveStorageKeySets("/backups/Job.ksf");
    EXPECT_EQ(m_factory->retrievals, c.keyed ? 1 : 0);
    EXPECT_EQ(keySets->Size(), c.keyed ? 1u : 0u);
  }
}

TEST_F(ChainKeySetsTest, AChainOfStoragesWithoutKeySetsLoadsWithAnyPassword) {
  m_factory->version = 1;
  EXPECT_NO_THROW((void)LoadChainKeySets({"/b/JobD2020-01-01T010000.ksr", "/b/JobD2020-01-02T010000.ksf"}, "anything"));
  EXPECT_EQ(m_factory->retrievals, 0);
}

// The storage (S), meta (M) and session (T) key sets of tests/fixtures/keyset_fixture.py, locked.
struct fixture_keysets_t {
  std::shared_ptr<crypto::CKeySetCollection> chain;
  std::map<std::string, std::string> ids;
  // The AES key/IV blob of each: u16 0, 16 zero bytes, u32 32, u32 16, key, IV (hex).
  std::map<std::string, std::string> materials;
};

// The key sets tests/fixtures/keyset_fixture.py wrote (under wine by a Linux step before the tests).
fixture_keysets_t load_fixture_keysets() {
  const std::string dir = testsupport::reference_dir("restore", "keyset_fixture.py");
  fixture_keysets_t result;
  std::istringstream lines(testsupport::read_file(dir + "/expected.txt"));
  std::string name, id, material;
  while (lines >> name >> id >> material) result.ids[name] = id, result.materials[name] = material;
  result.chain = crypto::CKeySetCollection::Deserialize(*cryptotest::reader(testsupport::read_file(dir + "/chain.bin")));
  return result;
}

bool stored(const std::string& id) {
  return CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Find(crypto::CKeySetId::FromString(id)) != nullptr;
}

TEST(ChainKeySetsUnlockTest, AWrongPasswordFailsAndStoresNothingTheRightOneUnlocksEveryRoleInTurn) {
  const fixture_keysets_t fixture = load_fixture_keysets();
  ASSERT_EQ(fixture.ids.size(), 4u);

  const std::string text = testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
      [&] { (void)UnlockKeySets(*fixture.chain, "wrong password"); });
  EXPECT_NE(text.find("--tr:Failed to recover collection of the keysets using provided password."), std::string::npos)
      << text;
  EXPECT_FALSE(stored(fixture.ids.at("S")));
  EXPECT_FALSE(stored(fixture.ids.at("M")));

  const auto keys = UnlockKeySets(*fixture.chain, "P\xC3\xA4ssw\xC3\xB6rd-\xE2\x82\xAC");
  EXPECT_TRUE(stored(fixture.ids.at("S")));
  EXPECT_TRUE(stored(fixture.ids.at("M")));
  EXPECT_TRUE(stored(fixture.ids.at("T")));
  // The cipher is the storage key set's: it encrypts as AES-256-CBC with S's key and IV.
  const auto cipher = GetStorageKeySetCipher();
  ASSERT_TRUE(cipher);
  const std::string material = fixture.materials.at("S");
  const std::string message = "sixteen byte msg";
  const auto encrypted = cipher->EncryptBuffer(cryptotest::plain(message));
  const std::string key = material.substr(2 * 26, 64);
  const std::string iv = material.substr(2 * 58, 32);
  if (cipher->IsPaddingOn()) {
    testsupport::expect_fixture_writes("restore", "aes_cbc_oracle.py", "encrypt " + key + " " + iv, message,
                                       std::string(reinterpret_cast<const char*>(encrypted->data()), encrypted->size()));
  } else {
#ifndef _WIN32
    const std::string expected = testsupport::run("printf '" + message + "' | openssl enc -aes-256-cbc -nopad -K " + key +
                                                  " -iv " + iv + " | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(cryptotest::hex(encrypted->data(), encrypted->size()), expected);
#else
    ADD_FAILURE() << "no reference for a cipher without padding in the Windows leg";
#endif
  }
}

std::shared_ptr<crypto::CKeySet> keyset(std::uint8_t id, std::uint32_t role, std::vector<std::uint8_t> masters = {}) {
  crypto::repair_rec_list_t records;
  for (std::uint8_t master : masters)
    records.push_back(std::make_shared<crypto::CRestoreKeyRepairRec>(cryptotest::id_of(master),
                                                                     cryptotest::sec(std::string(1, char(master)))));
  return std::make_shared<crypto::CKeySet>(cryptotest::id_of(id), 0, L"", role, crypto::key_list_t{}, records,
                                           cryptotest::filetime(0, 0));
}

std::vector<std::uint8_t> first_bytes(const crypto::CKeySetCollection& keySets) {
  std::vector<std::uint8_t> ids;
  for (const auto& keySet : keySets.GetList()) ids.push_back(keySet->GetId()->GetData()[0]);
  return ids;
}

// A restore point whose blocks name the key sets of the given ids.
std::shared_ptr<stglib::shared::CFileRestorePoint> point_naming(const std::vector<std::uint8_t>& ids) {
  auto point = std::make_shared<stglib::shared::CFileRestorePoint>("disk", ids.size() * 4096, 4096);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    stglib::shared::SBlockRestoreDescriptor descriptor;
    descriptor.InitArchived(0, i, 4096, 4096, std::vector<char>(16, 1), cryptotest::id_of(ids[i]), "");
    point->SetBlockDescriptor(i, descriptor);
  }
  return point;
}

TEST(AttachLayerKeySetsTest, NeededKeySetsComeWithTheArchiveKeySetsAmongTheirMastersEachOnce) {
  // K1 is opened by archive key set A1 before the storage key set S, which ends the look; K2 by S
  // first, so the archive key set after it is not taken. A1 and A2 open each other.
  const crypto::CKeySetCollection storage({keyset(0x11, 1, {0xA1, 0x55, 0xA3}), keyset(0x12, 1, {0x55, 0xA3}),
                                           keyset(0x55, 2), keyset(0xA1, 6, {0xA2}), keyset(0xA2, 6, {0xA1, 0x55}),
                                           keyset(0xA3, 6)});
  const auto point = point_naming({0x11, 0x12, 0x11});
  stglib::shared::keyset_id_set_t auxiliary;
  AttachLayerKeySets(*point, storage, auxiliary);

  EXPECT_EQ(first_bytes(point->GetKeySetCollection().GetKeySets()), (std::vector<std::uint8_t>{0x11, 0x12}));
  // The masters of an archive key set are added before it.
  EXPECT_EQ(first_bytes(point->GetKeySetCollection().GetAuxKeySets()), (std::vector<std::uint8_t>{0xA2, 0xA1}));
  EXPECT_EQ(auxiliary.size(), 2u);
  stglib::shared::keyset_id_set_t missing;
  point->GetMissingKeySetIds(missing);
  EXPECT_TRUE(missing.empty());

  // A second layer needing nothing new adds nothing.
  AttachLayerKeySets(*point, storage, auxiliary);
  EXPECT_EQ(point->GetKeySetCollection().GetAuxKeySets().Size(), 2u);
}

TEST(AttachLayerKeySetsTest, AKeySetTheStorageLacksIsNamed) {
  const auto point = point_naming({0x77});
  stglib::shared::keyset_id_set_t auxiliary;
  EXPECT_EQ(testsupport::first_msg_of([&] { AttachLayerKeySets(*point, crypto::CKeySetCollection(), auxiliary); }),
            "Keyset '" + cryptotest::id_of(0x77)->ToString() + "' not found.");
}

}  // namespace
}  // namespace restore
