// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace cryptostoretest {

using namespace stglib::tstg;
using testing::HasSubstr;

// Checks how key sets are stored in a vault: a vector of records whose repair lists lie in
// separate page blobs. The helpers build key sets with ids made of one repeated byte, and the
// fixture sets up a bank factory, a format and a runtime store beneath the crypto store under
// test. Tests save, append, activate and erase through that store, then look at the raw records,
// blobs and page counts below it. Others check that a view's runtime key store follows the vault
// and that the vault is not read before key sets are first asked for.
std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t seed) {
  crypto::CKeySetId::raw_t raw;
  // Seed 0x11 gives an id whose text is 32 ones, which makes ids easy to spell out in expected
  // records.
  raw.fill(seed);
  return crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
}

// Copies just the characters, without a terminating NUL, so "rb" becomes a blob of two bytes.
crypto::sec_array_ptr_t sec(const std::string& text) {
  auto blob = std::make_shared<crypto::sec_array_t>();
  blob->assign(text.begin(), text.end());
  return blob;
}

// master seeds the id of the key set that the repair record refers to, not the id of the key set
// that will hold the record.
std::shared_ptr<crypto::CRestoreKeyRepairRec> repair(std::uint8_t master, const std::string& blob) {
  return std::make_shared<crypto::CRestoreKeyRepairRec>(id_of(master), sec(blob));
}

// The algorithm and the creation time are fixed so that stored bytes can be compared. The time's
// halves, 0x01020304 and 0x05060708, are the 16909060 and 84281096 of the expected record.
std::shared_ptr<crypto::CKeySet> keyset(std::uint8_t seed, std::uint32_t role, std::wstring hint,
                                        crypto::repair_rec_list_t repairs = {}, crypto::key_list_t keys = {}) {
  return std::make_shared<crypto::CKeySet>(id_of(seed), crypto::enAes256Cbc, std::move(hint), role, std::move(keys),
                                           std::move(repairs), FILETIME{0x01020304, 0x05060708});
}

// Copies the value as it lies in memory, so the result is little-endian on a little-endian host:
// le32(16) is 10 00 00 00.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Starts with a default snapshot that has no vault; the first save or GetOrCreateKeySetsVec
// creates one. The store is built on the runtime and the runtime on the factory, so the
// constructor body must keep that order.
struct vault_t {
  explicit vault_t(std::uint32_t version = 12)
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(version)), format(make_format(version)) {
    auto snapshot = std::make_shared<CMetaSnapshot>();
    snapshot->record.InitDefault();
    runtime = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
    store = std::make_shared<CCryptoStore>(runtime, format);
  }
  // Formats a fresh test file and derives the read-only format from the result. Only the version
  // varies between tests.
  static std::shared_ptr<CStgFormat> make_format(std::uint32_t version) {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    CAllocPos pos;
    return CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, version, util::guid_t()));
  }
  // Gives InvalidPageId as long as no vault has been created.
  std::uint64_t header_page() const { return runtime->GetMetaRoots()->GetCryptoStoreHdrRec()->firstPage; }
  // Returns a copy, so a record taken before a save can be compared with the one stored after it.
  SKeySetRec record(std::uint64_t i) const { return *store->GetKeySetsVec()->GetRecordRO(i); }
  // Without a vault there is no vector and GetKeySetsVec gives null, which counts as zero records.
  std::uint64_t count() const { return store->GetKeySetsVec() ? store->GetKeySetsVec()->GetSize() : 0; }
  // Counts the pages not flagged free over all banks of the pool, whatever they are used for.
  // Tests therefore compare two counts rather than expect an absolute number.
  std::uint64_t used_pages() const {
    std::uint64_t used = 0;
    for (const auto& bank : runtime->GetBanksPool()->GetBanks())
      for (std::uint32_t i = 0; i < kBankPageCount; ++i) used += bank->GetData()->GetHdrPage()->freeFlags[i] == 0;
    return used;
  }
  // Reads the blob without parsing it, so that its layout can be checked apart from the store's
  // own loading code.
  std::string blob_bytes(std::uint64_t root) const {
    const auto data = CMetaBlobRW(root, runtime->GetCryptoPagesAllocator()).Read();
    return std::string(data->data(), data->size());
  }
  // Keeps the order in which the store lists the key sets, which is how tests see that a record
  // has moved to the end.
  std::vector<std::string> hex_ids() {
    CCryptoStore::keyset_list_t all;
    store->EnumKeySets(all);
    std::vector<std::string> ids;
    for (const auto& k : all) ids.push_back(k->GetId()->ToString());
    return ids;
  }

  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CRuntimeStore> runtime;
  std::shared_ptr<CCryptoStore> store;
};

TEST(CryptoStoreTest, WithoutAVaultNothingIsFoundEraseFailsAndRemoveAllSucceeds) {
  vault_t v;
  EXPECT_EQ(v.header_page(), InvalidPageId);
  EXPECT_TRUE(v.hex_ids().empty());
  EXPECT_FALSE(v.store->FindKeySet(*id_of(1)));
  EXPECT_FALSE(v.store->FindMetaKeySet(true));
  // Erasing needs an existing vault, while RemoveAllKeySets below treats a missing one as already
  // done and logs success.
  EXPECT_EQ(testsupport::first_msg_of([&] { v.store->EraseKeySet(*id_of(1)); }),
            "Keyset crypto store is not initialized.");
  log_capture_t log;
  v.store->RemoveAllKeySets();
  EXPECT_THAT(log.text(), HasSubstr("Key-set metadatas were successfully removed from storage."));
}

TEST(CryptoStoreTest, FirstSaveCreatesTheVaultAndWritesTheRecordAsTheLayoutHasIt) {
  for (const std::uint32_t version : {11u, 12u}) {
    vault_t v(version);
    log_capture_t log;
    v.store->SaveKeySet(keyset(0x11, crypto::enMetaRole, L"hint", {repair(0x22, "rb")}), true);
    const std::string text = log.text();
    // Equal first and last positions mean the message was logged at most once. They would also be
    // equal if it were absent, so the next check is needed as well.
    EXPECT_EQ(text.find("Storage upgrade : creating keys vault."),
              text.rfind("Storage upgrade : creating keys vault."));
    EXPECT_THAT(text, HasSubstr("Storage upgrade : creating keys vault."));
    ASSERT_NE(v.header_page(), InvalidPageId);
    ASSERT_EQ(v.count(), 1u);
    const SKeySetRec rec = v.record(0);
    // The repair page number is taken from the record itself because the allocator picks it; the
    // remaining fields are spelled out independently.
    const std::string expected = metatest::build(
        R"([{"keyset": {"id": ")" + std::string(32, '1') + R"(", "alg": 0, "hint": "hint", "role": 3, "repair": )" +
        std::to_string(rec.repairPage) + R"(, "low": 16909060, "high": 84281096}}])");
    EXPECT_EQ(metatest::hex_of(rec), metatest::hex(expected)) << version;
    // The header page: vector root, count 1, then zeros up to 0x110.
    const auto hdr = v.runtime->GetCryptoPagesAllocator()->OpenPageRO(v.header_page());
    std::uint64_t count = 0;
    std::memcpy(&count, hdr.get() + 8, 8);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hdr.get()) + 16, 256), std::string(256, '\0'));
    // The repair-records blob: u32 0, u32 count, the records.
    EXPECT_EQ(v.blob_bytes(rec.repairPage), le32(0) + le32(1) + le32(16) + std::string(16, '\x22') + le32(2) + "rb");
  }
}

TEST(CryptoStoreTest, SavedKeySetsCarryNoKeysAndLoadBackWithTheirRepairRecords) {
  vault_t v;
  // The key set is saved with a key in it, so an empty key list after loading shows that the save
  // left the key out.
  const auto key = std::make_shared<crypto::CKey>(2, "material", 8);
  v.store->SaveKeySet(keyset(5, crypto::enStorageRole, L"h\u00e4nt", {repair(7, "one"), repair(8, "two")}, {key}),
                      true);
  EXPECT_EQ(std::uint64_t{v.record(0).keysPage}, InvalidPageId);
  const auto back = v.store->FindKeySet(*id_of(5));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->GetKeys().empty());
  EXPECT_EQ(back->GetText(), L"h\u00e4nt");
  EXPECT_EQ(back->GetRole(), crypto::enStorageRole);
  EXPECT_EQ(back->GetCreationTime().dwHighDateTime, 0x05060708u);
  const auto repairs = back->GetRepairRecords();
  ASSERT_EQ(repairs.size(), 2u);
  EXPECT_TRUE(repairs[1]->GetMasterKeySetId()->Equals(*id_of(8)));
  EXPECT_EQ(std::string(repairs[1]->GetBlob()->data(), repairs[1]->GetBlob()->size()), "two");
}

TEST(CryptoStoreTest, AKeySetWithoutListsTakesNoBlobPages) {
  vault_t v;
  // Creating the vector up front keeps the vault's own pages out of the difference measured below.
  v.store->GetOrCreateKeySetsVec();
  const std::uint64_t before = v.used_pages();
  v.store->SaveKeySet(keyset(5, crypto::enStorageRole, L""), true);
  EXPECT_EQ(v.used_pages(), before + (v.format->GetVersion() == 12 ? 1u : 0u));  // one vector data page at most
  EXPECT_EQ(std::uint64_t{v.record(0).keysPage}, InvalidPageId);
  EXPECT_EQ(std::uint64_t{v.record(0).repairPage}, InvalidPageId);
  EXPECT_TRUE(v.store->FindKeySet(*id_of(5))->GetRepairRecords().empty());
}

TEST(CryptoStoreTest, HintsOf511BytesAreStoredAndOf512Refused) {
  vault_t v;
  // Each of these characters takes one byte, so here the number of characters equals the number of
  // bytes. The limit of 512 in the message is exclusive.
  const std::wstring hint511(511, L'h');
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, hint511), true);
  EXPECT_EQ(v.store->FindKeySet(*id_of(1))->GetText(), hint511);
  EXPECT_EQ(
      testsupport::first_msg_of([&] { v.store->SaveKeySet(keyset(2, crypto::enUserRole, hint511 + L"h"), true); }),
      "The length of the crypto keyset hint exceeds the limit. Hint: '" + std::string(512, 'h') + "', limit: '512'.");
}

TEST(CryptoStoreTest, ASaveLeavesExactlyOneRecordOfItsIdAtTheEnd) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"a", {repair(9, "x")}), true);
  v.store->SaveKeySet(keyset(2, crypto::enUserRole, L"b"), true);
  // A second record of id 1, as an older storage may hold.
  v.store->GetKeySetsVec()->PushBack(v.record(0));
  // The copied record still names the first one's blob. Clearing the field leaves that blob with
  // one owner; otherwise erasing both records would free it twice.
  v.store->GetKeySetsVec()->GetRecordRW(2)->repairPage = InvalidPageId;
  const std::uint64_t pages = v.used_pages();
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"c", {repair(9, "y")}), true);
  // Both records of id 1 are gone and the new one stands behind id 2.
  EXPECT_EQ(v.hex_ids(), (std::vector<std::string>{id_of(2)->ToString(), id_of(1)->ToString()}));
  EXPECT_EQ(v.store->FindKeySet(*id_of(1))->GetText(), L"c");
  EXPECT_EQ(v.used_pages(), pages);  // one blob freed, one written
}

TEST(CryptoStoreTest, AFailedSaveLeavesTheStoredKeySetItsRecordsAndItsBlobs) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"old", {repair(9, "x")}), true);
  const std::uint64_t pages = v.used_pages();
  // Together with the page count, these bytes show whether a failed save touched the record or its
  // blob.
  const std::string before = metatest::hex_of(v.record(0));
  // Refused on the hint after the old record would have been erased first.
  EXPECT_THAT(testsupport::what_of([&] {
                v.store->SaveKeySet(keyset(1, crypto::enUserRole, std::wstring(600, L'n'), {repair(9, "z")}), true);
              }),
              HasSubstr("Failed to save keyset '"));
  // A null key is refused before anything is written.
  const auto withNull = keyset(1, crypto::enUserRole, L"new", {repair(9, "z")});
  // The hint is short enough here, so the null key is what stops this save.
  withNull->AddKey(nullptr);
  EXPECT_THAT(testsupport::first_msg_of([&] { v.store->SaveKeySet(withNull, true); }),
              HasSubstr("holds a null key and cannot be stored."));
  ASSERT_EQ(v.count(), 1u);
  EXPECT_EQ(metatest::hex_of(v.record(0)), before);
  EXPECT_EQ(v.used_pages(), pages);
  const auto back = v.store->FindKeySet(*id_of(1));
  EXPECT_EQ(back->GetText(), L"old");
  EXPECT_EQ(back->GetRepairRecords().size(), 1u);
}

TEST(CryptoStoreTest, MetaKeySetActivationFollowsTheInactiveFlagAndMovesTheRecordToTheEnd) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enMetaRole, L"first"), false);
  v.store->SaveKeySet(keyset(2, crypto::enMetaRole, L"second"), true);
  // The argument picks which kind to look for: false finds an active meta key set, true an
  // inactive one. In SaveKeySet the flag works the other way round, with true storing the key set
  // as active.
  EXPECT_TRUE(v.store->FindMetaKeySet(false)->GetId()->Equals(*id_of(2)));
  EXPECT_TRUE(v.store->FindMetaKeySet(true)->GetId()->Equals(*id_of(1)));
  // Activates id 1, the only inactive one, and moves its record behind id 2. Both are active
  // afterwards.
  EXPECT_TRUE(v.store->ActivateMetaKeySet());
  EXPECT_EQ(v.hex_ids(), (std::vector<std::string>{id_of(2)->ToString(), id_of(1)->ToString()}));
  EXPECT_EQ(std::uint32_t{v.record(1).inactive}, 0u);
  EXPECT_TRUE(v.store->DeactivateMetaKeySet());  // the first active one: id 2
  EXPECT_TRUE(v.store->DeactivateMetaKeySet());
  EXPECT_FALSE(v.store->FindMetaKeySet(false));
  const std::string before = metatest::hex_of(v.record(0)) + metatest::hex_of(v.record(1));
  // With no active meta key set left the call reports false and must leave both records byte for
  // byte as they were.
  EXPECT_FALSE(v.store->DeactivateMetaKeySet());
  EXPECT_EQ(metatest::hex_of(v.record(0)) + metatest::hex_of(v.record(1)), before);
}

TEST(CryptoStoreTest, ARecordWithoutTheMarkerCountsAsActive) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enMetaRole, L"old"), false);
  EXPECT_FALSE(v.store->FindMetaKeySet(false));
  auto rec = v.store->GetKeySetsVec()->GetRecordRW(0);
  // The inactive field counts only while the marker is set. With the marker cleared, the 1 written
  // to it is ignored and the key set is found as active.
  rec->extensionMark = 0;
  rec->inactive = 1;
  // Gives up the writable record before the store looks the key set up.
  rec.reset();
  EXPECT_TRUE(v.store->FindMetaKeySet(false));
}

TEST(CryptoStoreTest, AppendMergesRepairRecordsOfNewMasterKeySets) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enMetaRole, L"m", {repair(7, "a")}), false);
  // Repair records are matched by master id. Master 7 is already stored, so its "a" stays and "b"
  // is dropped; master 8 is new and is added after it.
  v.store->AppendKeySet(keyset(1, crypto::enMetaRole, L"m", {repair(7, "b"), repair(8, "c")}));
  // The key set was saved as inactive, yet it is found among the active ones: appending to it also
  // leaves it active.
  const auto back = v.store->FindMetaKeySet(false);
  ASSERT_TRUE(back);
  const auto repairs = back->GetRepairRecords();
  ASSERT_EQ(repairs.size(), 2u);
  EXPECT_EQ(std::string(repairs[0]->GetBlob()->data(), repairs[0]->GetBlob()->size()), "a");
  EXPECT_TRUE(repairs[1]->GetMasterKeySetId()->Equals(*id_of(8)));
  // An id the vault does not hold yet is simply added as a new record.
  v.store->AppendKeySet(keyset(3, crypto::enUserRole, L"u"));
  EXPECT_EQ(v.count(), 2u);
}

TEST(CryptoStoreTest, AViewHoldsExactlyTheKeySetsOfTheVault) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"a"), true);
  CCryptoStoreView view(v.store);
  // Asks the same view again each time, so the changing counts show that it follows saves and
  // erasures made through the store after it was created.
  const auto ids = [&] {
    std::vector<std::string> out;
    view.GetRuntimeKeyStore()->ListIds(out);
    return out;
  };
  EXPECT_EQ(ids().size(), 1u);
  v.store->SaveKeySet(keyset(2, crypto::enUserRole, L"b"), true);
  EXPECT_EQ(ids().size(), 2u);
  v.store->EraseKeySet(*id_of(1));
  EXPECT_EQ(ids().size(), 1u);
  v.store->RemoveAllKeySets();
  EXPECT_TRUE(ids().empty());
}

// A storage opened to be read from never needs its vault: neither the store nor the view reads it
// before a call asks for key sets, and a vault that cannot be read fails that call, and the next
// one again, until it can.
TEST(CryptoStoreTest, AStoreAndItsViewReadTheVaultOnlyWhenFirstAskedForKeySets) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"a"), true);
  const std::uint64_t header = v.header_page();
  // A page no bank holds.
  v.runtime->GetMetaRoots()->GetCryptoStoreHdrRec()->firstPage = header + 1000000;

  // A second store on the same runtime is needed, since v.store has already worked with the vault
  // during the save.
  std::shared_ptr<CCryptoStore> reopened;
  ASSERT_NO_THROW(reopened = std::make_shared<CCryptoStore>(v.runtime, v.format));
  std::unique_ptr<CCryptoStoreView> view;
  ASSERT_NO_THROW(view = std::make_unique<CCryptoStoreView>(reopened));
  EXPECT_ANY_THROW(view->GetRuntimeKeyStore());
  CCryptoStore::keyset_list_t all;
  // Two calls in a row must fail. A store that remembered the first failure as an empty vault
  // would pass the second one silently.
  EXPECT_ANY_THROW(reopened->EnumKeySets(all));
  EXPECT_ANY_THROW(reopened->FindKeySet(*id_of(1)));

  // The same store and view recover once the page number is right again; neither has to be
  // recreated.
  v.runtime->GetMetaRoots()->GetCryptoStoreHdrRec()->firstPage = header;
  reopened->EnumKeySets(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0]->GetId()->Equals(*id_of(1)));
  std::vector<std::string> ids;
  view->GetRuntimeKeyStore()->ListIds(ids);
  EXPECT_EQ(ids.size(), 1u);
}

// Block writes on several threads may each be the first to ask a fresh view for its key store: it is
// built once and every thread gets that one.
TEST(CryptoStoreTest, ThreadsFirstAskingAFreshViewAllGetTheOneKeyStoreItBuilds) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"a"), true);
  v.store->SaveKeySet(keyset(2, crypto::enUserRole, L"b"), true);
  for (int round = 0; round < 20; ++round) {
    // Each round needs a new view, because only a view's first request builds the key store.
    CCryptoStoreView view(v.store);
    constexpr int kThreads = 8;
    // Each thread writes just its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<crypto::CRuntimeKeyStore*> seen(kThreads, nullptr);
    // Works as a starting gate: a thread counts itself in and then spins until all eight have
    // arrived, so that their first requests come as close together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        seen[i] = view.GetRuntimeKeyStore();
      });
    }
    // The threads refer to view and seen, so they must end before the round does.
    for (auto& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (const auto* store : seen) EXPECT_EQ(store, seen[0]);
    std::vector<std::string> ids;
    seen[0]->ListIds(ids);
    EXPECT_EQ(ids.size(), 2u);
  }
}

TEST(CryptoStoreTest, RemoveAllFreesTheBlobsOfTheRemovedRecords) {
  vault_t v;
  v.store->GetOrCreateKeySetsVec();
  const std::uint64_t empty = v.used_pages();
  // A repair record of 5000 bytes does not fit in one 4096-byte page, so each key set uses more
  // than one blob page. The check after the loop relies on this.
  for (std::uint8_t i = 1; i <= 8; ++i)
    v.store->SaveKeySet(keyset(i, crypto::enUserRole, L"k", {repair(9, std::string(5000, 'r'))}), true);
  EXPECT_GT(v.used_pages(), empty + 8);
  v.store->RemoveAllKeySets();
  EXPECT_EQ(v.count(), 0u);
  // The count is back at that of an empty vault, so the vector's data pages were returned along
  // with the blobs.
  EXPECT_EQ(v.used_pages(), empty);
}

TEST(CryptoStoreTest, DumpOfAnEmptyVaultIsTheHeadingAndAnEmptyTable) {
  vault_t v;
  v.store->GetOrCreateKeySetsVec();
  std::ostringstream out;
  v.store->Dump(CDumpIndent(0), out);
  const std::string text = out.str();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The five line ends are the heading's and four from the empty table.
  EXPECT_EQ(text.rfind("KeySets:\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_THAT(text, HasSubstr("Rep. records"));
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"dump hint", {repair(9, "x")}), true);
  std::ostringstream two;
  v.store->Dump(CDumpIndent(0), two);
  EXPECT_THAT(two.str(), HasSubstr(id_of(1)->ToString()));
  EXPECT_THAT(two.str(), HasSubstr("dump hint"));
}

TEST(CryptoStoreTest, DamagedBlobsAreRefusedWithTheirSizeAndCount) {
  vault_t v;
  v.store->SaveKeySet(keyset(1, crypto::enUserRole, L"a", {repair(9, "x")}), true);
  // A count that promises more records than the blob holds.
  const std::string damaged = le32(0) + le32(1000) + le32(16);
  CMetaBlobRW(v.record(0).repairPage, v.runtime->GetCryptoPagesAllocator()).Write(damaged.data(), damaged.size());
  // what_of is used because two messages are expected in one text: the parse error and the load
  // error that names the key set.
  const std::string text = testsupport::what_of([&] { v.store->FindKeySet(*id_of(1)); });
  EXPECT_THAT(text, HasSubstr("Failed to parse keyset repair records, repair blob size '12', records number in blob "
                              "'1000'."));
  EXPECT_THAT(text, HasSubstr("Failed to load keyset from storage, keyset id '" + id_of(1)->ToString() + "'"));
}

}  // namespace cryptostoretest
