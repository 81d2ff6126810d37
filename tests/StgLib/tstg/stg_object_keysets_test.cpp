// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "compression/digest_engine.h"
#include "core/crypto/keyset_id.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/logging/log_lines.h"

namespace ctstgkeysetstest {

using stginttest::created_t;
using stginttest::lines_of;
using stglib::tstg::CStgInternal;
using stglib::tstg::CTStg;
using testing::ElementsAre;
using testing::HasSubstr;

// The id of a key set made here: 16 bytes of the seed.
std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t seed) {
  // Filling all 16 bytes with the seed lets texts_of recover the seed from byte 0 alone, and makes
  // two key sets built from one seed share an id whatever their roles.
  crypto::CKeySetId::raw_t raw;
  raw.fill(seed);
  return crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
}

// A master of 0 gives a record whose master id is null, so seed 0 cannot be named as a master
// through this helper.
crypto::repair_rec_ptr_t repair_naming(std::uint8_t master) {
  auto blob = std::make_shared<crypto::sec_array_t>();
  blob->assign(8, '\x5A');
  return std::make_shared<crypto::CRestoreKeyRepairRec>(master == 0 ? nullptr : id_of(master), blob);
}

// Only the seed decides the id. Calling this twice with one seed and different roles therefore
// gives two key sets that replace each other in the store, which the update and set tests depend
// on.
std::shared_ptr<crypto::CKeySet> keyset(std::uint8_t seed, std::uint32_t role, crypto::repair_rec_list_t repairs = {},
                                        crypto::key_list_t keys = {}) {
  return std::make_shared<crypto::CKeySet>(id_of(seed), crypto::enAes256Cbc, L"hint " + std::to_wstring(seed), role,
                                           std::move(keys), std::move(repairs), FILETIME{1, 2});
}

// The seed of the meta key set whose AES key the process key store holds, so that commits under
// it can encrypt the metadata banks.
constexpr std::uint8_t kMetaSeed = 0x3A;

// Two key sets with the same id are made: the one holding the key goes to the runtime key store,
// the returned one has no keys and is what a test saves. The storage thus never receives the key
// itself.
std::shared_ptr<crypto::CKeySet> meta_keyset() {
  // AES key/IV blob: u16 0, 16 zero bytes, u32 32, u32 16, key, IV.
  std::string blob(18, '\0');
  const std::uint32_t lengths[] = {32, 16};
  // The lengths are appended as raw memory, in the byte order of the host. The blob comes to 18 +
  // 8 + 48 = 74 bytes.
  blob.append(reinterpret_cast<const char*>(lengths), sizeof(lengths));
  // One running sequence fills both parts: the first 32 bytes, 0x40 to 0x5F, are the key and the
  // last 16, 0x60 to 0x6F, the IV.
  for (int i = 0; i < 48; ++i) blob.push_back(static_cast<char>(0x40 + i));
  const auto key = std::make_shared<crypto::CKey>(crypto::enAESIVKey, blob.data(), blob.size());
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(keyset(kMetaSeed, crypto::enMetaRole, {}, {key}));
  return keyset(kMetaSeed, crypto::enMetaRole);
}

// Couples an in-memory storage with the CTStg under test. Both work on the same internals, so what
// save() and write_block() put in directly is seen by the operations of stg, and stored() and
// durable() can tell memory from file.
struct storage_t {
  storage_t() : stg(s.internals) {}

  // Reads through the live object, so key sets that were saved but not yet committed are included.
  std::vector<std::string> stored() {
    stglib::key_sets_t all;
    stg.EnumKeySets(all);
    return texts_of(all);
  }
  // The key sets a fresh opening of the storage file finds: what the commits made durable.
  std::vector<std::string> durable() {
    // The bytes are copied into a new file object, so this second opening neither sees uncommitted
    // changes nor disturbs the storage under test.
    const auto reopened = CStgInternal::Open(
        stginttest::layer_of(stginttest::file_of(std::string(s.file->bytes.begin(), s.file->bytes.end()))), nullptr,
        false, nullptr, nullptr, false);
    stglib::key_sets_t all;
    CTStg(reopened).EnumKeySets(all);
    return texts_of(all);
  }
  // "<seed as decimal>/<role>".
  static std::vector<std::string> texts_of(const stglib::key_sets_t& keySets) {
    // The order of the list is kept, because the tests compare the order of storing too. A meta
    // key set made here reads "58/3", since 0x3A is 58.
    std::vector<std::string> out;
    for (const auto& k : keySets)
      out.push_back(std::to_string(k->GetId()->GetData()[0]) + "/" + std::to_string(k->GetRole()));
    return out;
  }
  // Goes straight to the crypto store, past CTStg, and does not commit. A meta key set saved with
  // active = false is not returned by FindMetaKeySet(false) until it is activated.
  void save(const std::shared_ptr<crypto::CKeySet>& keySet, bool active = true) {
    s.internals->GetMeta().GetCryptoStore()->SaveKeySet(keySet, active);
  }
  // Tests that count commits call this before they start capturing the log, or after they have
  // counted, so that only the commits of the tested operation are measured.
  void commit() { s.internals->GetMeta().Flush(false, std::string()); }
  // A stored block encrypted under the key set, with that usage counter.
  void write_block(std::uint8_t keySeed, std::int32_t usage) {
    // The fill byte is the sum of both arguments, so different calls can give equal content: (1,
    // 1) and (2, 0) both write 100 bytes of value 2 and then differ only in key set id and usage
    // counter.
    const std::string bytes(100, static_cast<char>(keySeed + usage));
    const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
    std::memcpy(content->GetData(), bytes.data(), bytes.size());
    content->SetDataSize(bytes.size());
    const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
    // The id passed to Create is what ties the block to its key set. A usage of 0 stores a block
    // that is not in use and so does not protect that key set.
    s.internals->GetBlocksStore()->WriteBlock(
        io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                      io::block::digest_ref_t(md5.data(), md5.size()), id_of(keySeed)),
        nullptr, false, usage);
  }

  // Must stay declared before stg: members are initialized in declaration order, and stg is built
  // from s.internals.
  created_t s;
  CTStg stg;
};

std::size_t commits(const log_capture_t& log, const std::string& reason) {
  std::size_t count = 0;
  const std::string text = log.text();
  const std::string line = "Metadata were committed. Reason: [" + reason + "].";
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Counts commits whatever their reason. Checked next to commits(), it shows that the expected
// commit was the only one.
std::size_t committed_lines(const log_capture_t& log) {
  std::size_t count = 0;
  const std::string text = log.text();
  for (auto at = text.find("Metadata were committed."); at != std::string::npos;
       at = text.find("Metadata were committed.", at + 1))
    ++count;
  return count;
}

class StgKeySetsTest : public stgtest::fresh_context_test_t {};

// Key set 1 goes from role 1 to role 4 and moves behind 3, so a replacement is a removal followed
// by an append. Key set 2, saved without a commit, reaches the file through the commit of the
// update.
TEST_F(StgKeySetsTest, UpdateSavesInListOrderReplacingTheSameIdAndCommitsOnce) {
  storage_t st;
  st.save(keyset(1, crypto::enSessionRole));
  st.save(keyset(2, crypto::enUserRole));
  log_capture_t log;
  st.stg.UpdateKeySet({keyset(3, crypto::enStorageRole), keyset(1, crypto::enEnterpriseRole)});
  EXPECT_THAT(st.stored(), ElementsAre("2/5", "3/2", "1/4"));
  EXPECT_THAT(st.durable(), ElementsAre("2/5", "3/2", "1/4"));
  EXPECT_EQ(commits(log, "Keysets update."), 1u);
  EXPECT_EQ(committed_lines(log), 1u);
}

TEST_F(StgKeySetsTest, SetReplacesEveryKeySetAndAnEmptyListStillCommits) {
  storage_t st;
  st.save(keyset(1, crypto::enSessionRole));
  st.save(keyset(2, crypto::enUserRole));
  log_capture_t log;
  // Key set 2 is in both the old and the new list: its old record with role 5 goes, and the new
  // one takes its place in the order of the new list.
  st.stg.SetKeySets({keyset(4, crypto::enArchiveRole), keyset(2, crypto::enStorageRole)});
  EXPECT_THAT(st.durable(), ElementsAre("4/6", "2/2"));
  st.stg.SetKeySets({});
  EXPECT_TRUE(st.stored().empty());
  EXPECT_TRUE(st.durable().empty());
  EXPECT_EQ(commits(log, "Keysets set."), 2u);
}

// A key set that cannot be stored ends the update: what was saved before it stays in memory, and
// nothing is committed.
TEST_F(StgKeySetsTest, AFailedUpdateCommitsNothingAndNamesTheStorage) {
  storage_t st;
  // The null entry in the key list is what makes the store refuse this key set.
  const auto broken = keyset(9, crypto::enUserRole, {}, {nullptr});
  const std::string path = st.s.internals->GetStgPath().ToString();
  log_capture_t log;
  // The order in the list matters: key set 1 is saved before the broken one throws, which leaves
  // the partial state checked below.
  const auto update = lines_of([&] { st.stg.UpdateKeySet({keyset(1, crypto::enSessionRole), broken}); });
  EXPECT_EQ(update.back(), "tr:Failed to update keyset associated with backup storage '" + path + "'.");
  EXPECT_THAT(update, testing::Contains(HasSubstr("holds a null key and cannot be stored.")));
  EXPECT_THAT(st.stored(), ElementsAre("1/1")) << "the key set saved before the failure stays";
  EXPECT_TRUE(st.durable().empty()) << "but is not committed";
  // The old records are removed before the first new one is saved, so the failure leaves memory
  // without key set 1 as well.
  const auto set = lines_of([&] { st.stg.SetKeySets({broken}); });
  EXPECT_EQ(set.back(), "tr:Failed to set keyset associated with backup storage '" + path + "'.");
  EXPECT_EQ(committed_lines(log), 0u);
  EXPECT_TRUE(st.stored().empty()) << "the removal of the old records stays";
  EXPECT_TRUE(st.durable().empty());
}

TEST_F(StgKeySetsTest, OrphansAreSessionEnterpriseAndUserKeySetsNothingRefersTo) {
  storage_t st;
  // 1: session used by a block in use; 2: session whose only block is unused; 3: user named as
  // master by the storage key set 5; 4: enterprise nothing names; 6: user named only by another
  // user key set, which does not count; 7: session named as master by storage key set 5.
  st.save(keyset(1, crypto::enSessionRole));
  // Its block is written with usage 0 below, so it is erased, while key set 1 with the same role
  // stays.
  st.save(keyset(2, crypto::enSessionRole));
  st.save(keyset(3, crypto::enUserRole));
  st.save(keyset(4, crypto::enEnterpriseRole));
  // The record without a master stands between two that name one, so the search has to pass over
  // it and still reach 7.
  st.save(keyset(5, crypto::enStorageRole, {repair_naming(3), repair_naming(0), repair_naming(7)}));
  st.save(keyset(6, crypto::enUserRole));
  // Key set 8 is itself a user key set that nothing names, so it is erased together with 6.
  st.save(keyset(8, crypto::enUserRole, {repair_naming(6)}));
  st.save(keyset(7, crypto::enSessionRole));
  st.save(keyset(10, crypto::enArchiveRole));
  st.write_block(1, 1);
  st.write_block(2, 0);
  st.commit();
  log_capture_t log;
  st.stg.RemoveStorageKeys(false);
  EXPECT_THAT(st.stored(), ElementsAre("1/1", "3/5", "5/2", "7/1", "10/6"));
  EXPECT_THAT(st.durable(), ElementsAre("1/1", "3/5", "5/2", "7/1", "10/6"));
  EXPECT_EQ(commits(log, "Orphaned keysets were erased."), 1u);
  EXPECT_EQ(committed_lines(log), 1u);
  const std::vector<std::string> lines = test::log_lines(log);
  // The expected text comes from a newly built key set with the same seed and role (1 is the
  // session role), which prints like the stored one.
  EXPECT_THAT(lines, testing::Contains(HasSubstr("Erasing keyset '" + keyset(2, 1)->ToString() + "' from storage.")));
  EXPECT_THAT(lines, testing::Not(testing::Contains(HasSubstr("Erasing keyset '" + keyset(1, 1)->ToString()))));
}

// No block is written and no session or meta key set is saved, so the flag alone decides. With
// false nothing is erased, and then nothing is committed either.
TEST_F(StgKeySetsTest, StorageAndArchiveKeySetsGoOnlyWhenAnUnencryptedStorageIsCleared) {
  for (const bool clear : {false, true}) {
    storage_t st;
    st.save(keyset(2, crypto::enStorageRole));
    st.save(keyset(6, crypto::enArchiveRole));
    st.commit();
    log_capture_t log;
    st.stg.RemoveStorageKeys(clear);
    if (clear) {
      EXPECT_TRUE(st.durable().empty());
      EXPECT_EQ(commits(log, "Orphaned keysets were erased."), 1u);
    } else {
      EXPECT_THAT(st.durable(), ElementsAre("2/2", "6/6"));
    }
    EXPECT_EQ(committed_lines(log), clear ? 1u : 0u) << clear;
  }
}

// A "session" or "meta" key set marks the storage as encrypted: clearing keeps everything.
TEST_F(StgKeySetsTest, ClearingKeepsTheKeySetsOfAnEncryptedStorage) {
  for (const std::uint32_t role : {crypto::enSessionRole, crypto::enMetaRole}) {
    storage_t st;
    if (role == crypto::enMetaRole) {
      st.save(meta_keyset());
    } else {
      st.save(keyset(11, role));
      // The block in use keeps the session key set from counting as an orphan, which would be
      // erased for that reason alone.
      st.write_block(11, 1);
    }
    st.save(keyset(2, crypto::enStorageRole));
    st.commit();
    log_capture_t log;
    st.stg.RemoveStorageKeys(true);
    EXPECT_EQ(st.durable().size(), 2u) << role;
    EXPECT_EQ(committed_lines(log), 0u) << role;
  }
}

// Without a "session" or "meta" key set the storage still holds encrypted blocks when a block in
// use names a key set: clearing it would leave those blocks unreadable.
TEST_F(StgKeySetsTest, ClearingKeepsEveryKeySetWhileABlockInUseIsEncrypted) {
  for (const std::uint32_t role : {crypto::enUserRole, crypto::enEnterpriseRole, crypto::enStorageRole}) {
    storage_t st;
    st.save(keyset(12, role));
    st.save(keyset(6, crypto::enArchiveRole));
    st.write_block(12, 1);
    st.commit();
    log_capture_t log;
    st.stg.RemoveStorageKeys(true);
    // The archive key set 6 is named by no block, yet it stays too: one encrypted block in use
    // holds back the clearing as a whole.
    EXPECT_THAT(st.stored(), ElementsAre("12/" + std::to_string(role), "6/6")) << role;
    EXPECT_EQ(committed_lines(log), 0u) << role;
  }
}

TEST_F(StgKeySetsTest, WithoutKeySetsNothingIsErasedOrCommitted) {
  for (const bool clear : {false, true}) {
    storage_t st;
    log_capture_t log;
    st.stg.RemoveStorageKeys(clear);
    EXPECT_EQ(committed_lines(log), 0u) << clear;
  }
}

TEST_F(StgKeySetsTest, RemovingTheMetaKeySetReachesTheFileOnlyWithALaterCommit) {
  storage_t st;
  st.save(keyset(1, crypto::enUserRole));
  // Saved as inactive, which shows that RemoveMetaKey also finds a meta key set that is not in
  // force.
  st.save(meta_keyset(), false);
  st.commit();
  log_capture_t log;
  st.stg.RemoveMetaKey();
  EXPECT_THAT(st.stored(), ElementsAre("1/5"));
  // The file still lists the meta key set, because the removal has only changed memory so far.
  EXPECT_THAT(st.durable(), ElementsAre("1/5", "58/3"));
  EXPECT_EQ(committed_lines(log), 0u);
  st.commit();
  EXPECT_THAT(st.durable(), ElementsAre("1/5"));
  st.stg.RemoveMetaKey();
  EXPECT_THAT(st.stored(), ElementsAre("1/5")) << "without a meta key set nothing changes";
}

TEST_F(StgKeySetsTest, ActivatingCommitsOnlyWhenThereIsAMetaKeySet) {
  storage_t st;
  st.save(keyset(1, crypto::enUserRole));
  {
    log_capture_t log;
    st.stg.ActivateMetaKeySet();
    // The exact match of the whole log also proves that no commit line was written. The inner
    // scope ends this capture before the second activation.
    EXPECT_THAT(test::log_lines(log), ElementsAre("stg| Activating meta keyset", "stg| Activating meta keyset ok."));
  }
  st.save(meta_keyset(), false);
  ASSERT_FALSE(st.s.internals->GetMeta().GetCryptoStore()->FindMetaKeySet(false));
  log_capture_t log;
  st.stg.ActivateMetaKeySet();
  EXPECT_EQ(commits(log, "Activated meta keyset"), 1u);
  EXPECT_THAT(test::log_lines(log).back(), "stg| Activating meta keyset ok.");
  // Looking up the key set in a fresh opening shows that the active mark itself was committed, not
  // just set in memory.
  const auto reopened = CStgInternal::Open(
      stginttest::layer_of(stginttest::file_of(std::string(st.s.file->bytes.begin(), st.s.file->bytes.end()))), nullptr,
      false, nullptr, nullptr, false);
  const auto active = reopened->GetMeta().GetCryptoStore()->FindMetaKeySet(false);
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->GetId()->Equals(*id_of(kMetaSeed)));
}

TEST_F(StgKeySetsTest, OnAClosedStorageTheOperationsFailWithTheClosedText) {
  storage_t st;
  // Closes the storage below the CTStg, which still holds the internals, so each call has to
  // report the closed state by itself.
  st.s.internals->ResetContext();
  log_capture_t log;
  const auto activate = lines_of([&] { st.stg.ActivateMetaKeySet(); });
  EXPECT_THAT(activate.front(), HasSubstr("is closed."));
  // The storage keeps its display path for messages after a close.
  EXPECT_EQ(activate.back(),
            "tr:Failed to activate meta keyset. Storage path: [" + st.s.internals->GetKeptDisplayPath() + "].");
  // Guards the comparison above, which would also hold if both paths were empty.
  EXPECT_FALSE(st.s.internals->GetKeptDisplayPath().empty());
  EXPECT_THAT(test::log_lines(log), testing::Contains("stg| Activating meta keyset Failed."));
  // Even an empty list fails here. Unlike the activation, this message has an empty path after the
  // close.
  EXPECT_THAT(lines_of([&] { st.stg.UpdateKeySet({}); }).back(),
              "tr:Failed to update keyset associated with backup storage ''.");
  EXPECT_THAT(lines_of([&] { st.stg.RemoveStorageKeys(true); }).front(), HasSubstr("is closed."));
  EXPECT_THAT(lines_of([&] { st.stg.RemoveMetaKey(); }).front(), HasSubstr("is closed."));
  EXPECT_EQ(committed_lines(log), 0u);
}

}  // namespace ctstgkeysetstest
