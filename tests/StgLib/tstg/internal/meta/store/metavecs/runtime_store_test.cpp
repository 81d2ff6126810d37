// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

#include <gtest/gtest.h>

#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_freezer.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"

namespace {

using namespace stglib::tstg;

// Checks how a runtime store moves between running and frozen. CreateSnapshot freezes the store
// and returns a record with the version to be committed; Resume ends the freeze, and its flag
// tells whether that version is taken over. The two calls must alternate, and pages cannot be
// opened between them. CMetaFreezer wraps the pair, so that dropping it also ends the freeze. The
// stores start from a made-up snapshot whose reference bytes count up from 1, so that a shifted or
// swapped field shows in a byte comparison.
meta_snapshot_ptr_t runtime_snapshot_of(std::uint64_t version) {
  auto snapshot = std::make_shared<CMetaSnapshot>();
  snapshot->record.version = version;
  snapshot->record.storageEof = 1052672;
  for (std::size_t i = 0; i < sizeof(snapshot->record.refs); ++i)
    reinterpret_cast<std::uint8_t*>(&snapshot->record.refs)[i] = static_cast<std::uint8_t>(i + 1);
  return snapshot;
}

// Keeps the bank factory next to the store made from it. The factory must be declared first,
// because the constructor passes it on when it creates the store.
struct store_t {
  explicit store_t(std::uint64_t version)
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(12)),
        store(CRuntimeStore::CreateFromSnapshot(runtime_snapshot_of(version), factory)) {}
  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CRuntimeStore> store;
};

TEST(RuntimeStoreTest, CommittedSnapshotsCarryTheNextVersionsAndAdvanceTheStore) {
  store_t s(7);
  for (const std::uint64_t expected : {8u, 9u}) {
    const auto snapshot = s.store->CreateSnapshot();
    EXPECT_EQ(std::uint64_t{snapshot->record.version}, expected);
    // Without this Resume the next round's CreateSnapshot would be refused, as the store would
    // still be frozen.
    s.store->Resume(true);
  }
  EXPECT_EQ(s.store->GetVersion(), 9u);
  s.store->CreateSnapshot();
  // A snapshot that is not committed uses up no version: the store stays at 9.
  s.store->Resume(false);
  EXPECT_EQ(s.store->GetVersion(), 9u);
}

TEST(RuntimeStoreTest, AFixedVersionStaysInSnapshotsAndCommits) {
  store_t s(7);
  // A version set by hand is used as it is, without the usual step to the next one, so the
  // snapshot has 20 and not 21.
  s.store->SetVersion(20);
  EXPECT_EQ(std::uint64_t{s.store->CreateSnapshot()->record.version}, 20u);
  s.store->Resume(true);
  EXPECT_EQ(s.store->GetVersion(), 20u);
}

TEST(RuntimeStoreTest, RootsHoldTheSnapshotsReferencesByteForByteAndSaveThemBack) {
  store_t s(1);
  const auto original = runtime_snapshot_of(1);
  const auto* blocks = reinterpret_cast<const std::uint8_t*>(s.store->GetMetaRoots()->GetBlocksStoreHdrRec());
  // The blocks-store record is the 48 bytes that start at byte 16 of the references.
  const auto* expected = reinterpret_cast<const std::uint8_t*>(&original->record.refs) + 16;
  EXPECT_EQ(std::memcmp(blocks, expected, 48), 0);
  // Moves the end of storage from 1052672 to 1052682, which must reach the next snapshot's record
  // while the references stay as they were.
  s.store->GetMetaRoots()->AdvanceEof(10);
  const auto snapshot = s.store->CreateSnapshot();
  EXPECT_EQ(std::memcmp(&snapshot->record.refs, &original->record.refs, 88), 0);
  EXPECT_EQ(std::uint64_t{snapshot->record.storageEof}, 1052682u);
  EXPECT_EQ(std::uint32_t{snapshot->record.banksCount}, 0u);
  EXPECT_TRUE(snapshot->banks.empty());
}

TEST(RuntimeStoreTest, WhileFrozenPagesCannotBeTouchedAndASecondSnapshotIsRefused) {
  store_t s(1);
  // Allocated before the freeze, so that a failure to open it below comes from the freeze and not
  // from a missing page.
  const std::uint64_t page = s.store->GetPagesAllocator()->AllocPage();
  s.store->CreateSnapshot();
  EXPECT_ANY_THROW(s.store->GetPagesAllocator()->OpenPageRO(page));
  EXPECT_NE(storetest::message_of([&] { s.store->CreateSnapshot(); }).find("Failed to create metadata snapshot."),
            std::string::npos);
  s.store->Resume(true);
  EXPECT_NE(storetest::message_of([&] { s.store->Resume(true); }).find("Failed to Resume metadata snapshot."),
            std::string::npos);
  EXPECT_NO_THROW(s.store->GetPagesAllocator()->OpenPageRO(page));
}

TEST(RuntimeStoreTest, AllocatorsTakePagesOnlyFromBanksOfTheirOwnKind) {
  store_t s(1);
  const std::uint64_t general = s.store->GetPagesAllocator()->AllocPage();
  const std::uint64_t dedup = s.store->GetDedupPagesAllocator()->AllocPage();
  const std::uint64_t crypto = s.store->GetCryptoPagesAllocator()->AllocPage();
  // The upper 32 bits of a page id are the bank number, so ids that differ there come from
  // different banks.
  EXPECT_NE(general >> 32, dedup >> 32);
  EXPECT_NE(dedup >> 32, crypto >> 32);
  EXPECT_EQ(s.store->GetBanksCount(), 3u);
}

TEST(MetaFreezerTest, ResumeOnceAndThenTheSnapshotIsGone) {
  store_t s(4);
  CMetaFreezer freezer(s.store);
  EXPECT_EQ(std::uint64_t{freezer.GetSnapshot()->record.version}, 5u);
  freezer.Resume(true);
  EXPECT_EQ(s.store->GetVersion(), 5u);
  // Resume gives the snapshot up, so both a later GetSnapshot and a second Resume fail, each with
  // its own text.
  EXPECT_EQ(storetest::message_of([&] { freezer.GetSnapshot(); }), "Metadata is not suspended.");
  EXPECT_EQ(storetest::message_of([&] { freezer.Resume(true); }), "Metadata were not suspended early.");
}

TEST(MetaFreezerTest, AFreezerDroppedWithoutResumeLeavesTheStoreRunningAtItsVersion) {
  store_t s(4);
  const std::uint64_t page = s.store->GetPagesAllocator()->AllocPage();
  { CMetaFreezer freezer(s.store); }
  // The freezer above went out of scope without Resume. The version stays 4, as after an
  // uncommitted snapshot, and the page can be opened for writing again.
  EXPECT_EQ(s.store->GetVersion(), 4u);
  EXPECT_NO_THROW(s.store->GetPagesAllocator()->OpenPageRW(page));
}

}  // namespace
