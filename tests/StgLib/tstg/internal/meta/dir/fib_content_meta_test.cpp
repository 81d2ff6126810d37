// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "compression/digest_engine.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/tstg/internal/meta/dir/dir_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/support/exception_text.h"

namespace fibcontenttest {

using namespace stglib::tstg;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

constexpr std::uint32_t kBlock = 4096;

// One internal FIB inside an in-memory folder. The constructor creates the empty block table, puts
// its root page into an item record, appends that record and opens the meta object on it. meta is
// declared last, so it is destroyed before the item handle and the folder it uses.
struct fib_t {
  explicit fib_t(std::int32_t contentFormat = 1, std::uint32_t version = 12) : f(version, kBlock) {
    SDirItemRec record{};
    record.InitIntFib("disk.IMG", CFibContentMeta::Create(contentFormat, f.p.allocator, f.format), kNoPage,
                      static_cast<std::uint32_t>(contentFormat));
    item = f.add(record);
    open();
  }
  // Replaces the meta object with one built anew from the item record and the pages. State that
  // lived just in the old object is lost, which is how tests show that a change was stored.
  void open() { meta = std::make_unique<CFibContentMeta>(item, f.p.allocator, f.format); }
  const SDirItemRec& rec() { return *item->GetItemRec(); }
  // Stored blocks name storage block 100 + their id.
  void append_stored(std::uint64_t count, std::uint32_t size = kBlock) {
    for (std::uint64_t i = 0; i < count; ++i) {
      // An append must name the current count as its id, so the count is read again for each
      // block. After earlier blocks of other kinds the numbering goes on: with four blocks present
      // the next one gets id 4 and storage block 104.
      const std::uint64_t id = meta->GetBlocksCount();
      // The cast keeps the low eight bits, so digests repeat from id 256 on. Tests that compare
      // digests should stay below that.
      meta->AppendBlock(id, size, metatest::digest(static_cast<std::uint8_t>(id)), 100 + id, nullptr);
    }
  }

  dirtest::folder_t f;
  std::shared_ptr<CDirItemAccessor> item;
  std::unique_ptr<CFibContentMeta> meta;
};

// The parameter is the content format, 0 or 1. Each TEST_P below runs against both table forms and
// must behave the same.
class FibContentMetaTest : public testing::TestWithParam<std::int32_t> {};

TEST_P(FibContentMetaTest, AppendsKeepTheFibSizeInTheItemRecordAndReadBack) {
  fib_t t(GetParam());
  t.append_stored(2);
  // The overload without a storage block id appends a sparse block, as the location check below
  // confirms.
  t.meta->AppendBlock(2, kBlock, metatest::digest(50));
  t.meta->AppendArchivedBlock(3, kBlock, 0xCAFE, metatest::digest(51), nullptr);
  // A block shorter than 4096 bytes is accepted here because it is the last one.
  t.meta->AppendBlock(4, 1000, metatest::digest(52), 777, metatest::keyset(3));
  EXPECT_EQ(t.meta->GetBlocksCount(), 5u);
  EXPECT_EQ(std::uint64_t{t.rec().fib.blocksCount}, 5u);
  // Four whole blocks and the short one: 4 x 4096 + 1000 = 17384 bytes.
  EXPECT_EQ(std::uint64_t{t.rec().fib.fibSize}, 4u * kBlock + 1000);
  t.open();  // everything lives in the pages and the item record
  EXPECT_EQ(t.meta->GetFibSize(), 4u * kBlock + 1000);
  CFibBlockInfo info;
  t.meta->GetBlock(info, 1);
  EXPECT_TRUE(info.IsStored());
  EXPECT_EQ(info.GetStorageBlockId(), 101u);
  t.meta->GetLastBlock(info);
  EXPECT_EQ(info.GetStorageBlockId(), 777u);
  EXPECT_EQ(info.GetMetrics().GetLength(), 1000u);
  EXPECT_EQ(info.GetMetrics().GetSharedMember()->ToString(), metatest::keyset_hex(3));
  std::uint64_t storageId = 0;
  EXPECT_EQ(t.meta->GetBlockLocation(2, storageId), SBlockLocation::kSparse);
  // For a block without stored data the output id is overwritten with kNoBlockId, so the 777
  // semantics of an earlier block cannot linger in it.
  EXPECT_EQ(storageId, kNoBlockId);
  EXPECT_EQ(t.meta->GetArchiveRef(3), 0xCAFEu);
  // A stored block has no archive reference and reports 0.
  EXPECT_EQ(t.meta->GetArchiveRef(0), 0u);
  EXPECT_TRUE(t.meta->TryGetStorageBlockId(0, storageId));
  EXPECT_EQ(storageId, 100u);
  // False covers three different cases here: the sparse block 2, the archived block 3 and the id 5
  // past the end.
  EXPECT_FALSE(t.meta->TryGetStorageBlockId(2, storageId));
  EXPECT_FALSE(t.meta->TryGetStorageBlockId(3, storageId));
  EXPECT_FALSE(t.meta->TryGetStorageBlockId(5, storageId));
  bool sparse = false;
  // The return value says whether the block exists and the flag whether it is sparse, so false for
  // block 5 does not mean "not sparse".
  EXPECT_TRUE(t.meta->TryCheckBlockIsSparse(2, sparse));
  EXPECT_TRUE(sparse);
  EXPECT_FALSE(t.meta->TryCheckBlockIsSparse(5, sparse));
  const auto digests = t.meta->GetBlockDigests();
  ASSERT_EQ(digests->GetCount(), 5u);
  EXPECT_TRUE(digests->CompareElement(4, metatest::digest(52).data(), 16));
}

TEST_P(FibContentMetaTest, AppendsRefuseOutOfOrderIdsAndAppendsAfterAShortBlock) {
  fib_t t(GetParam());
  t.append_stored(3);
  // With three blocks present the next id has to be 3. The check keeps the table free of gaps.
  const std::string outOfOrder = what_of([&] { t.meta->AppendBlock(5, kBlock, metatest::digest(1)); });
  EXPECT_THAT(outOfOrder,
              HasSubstr("The specified ID of the append. FIB block [5] is not equal to current number of blocks [3]."));
  EXPECT_THAT(outOfOrder,
              HasSubstr("Failed to append FIB block. Block ID: [5]. Block size: [4096]. Block type: [sparse]."));
  t.meta->AppendBlock(3, 1000, metatest::digest(1), 9, nullptr);
  // The short block brings the size to 3 x 4096 + 1000 = 13288, which is no multiple of 4096. A
  // further block would start in the middle of a block position, so it is refused.
  const std::string afterShort = what_of([&] { t.meta->AppendBlock(4, kBlock, metatest::digest(1), 9, nullptr); });
  EXPECT_THAT(afterShort, HasSubstr("Unable to add FIB block to the of the FIB: current size [13288] of the FIB is "
                                    "not block-aligned."));
  EXPECT_THAT(afterShort, HasSubstr("Block type: [data-block]."));
  EXPECT_EQ(t.meta->GetBlocksCount(), 4u);
  EXPECT_EQ(t.meta->GetFibSize(), 3u * kBlock + 1000) << "a refused append changes nothing";
  // A sparse area is not checked for alignment and raises the size by count x size.
  t.meta->AppendSparseArea(3, kBlock, metatest::digest(0));
  EXPECT_EQ(t.meta->GetBlocksCount(), 7u);
  // The area adds 3 x 4096 = 12288 to 13288, giving 25576, the same as six whole blocks and 1000
  // bytes.
  EXPECT_EQ(t.meta->GetFibSize(), 6u * kBlock + 1000);
}

TEST_P(FibContentMetaTest, ReplacingTheLastBlockMovesTheSizeAndInnerBlocksMustBeWhole) {
  fib_t t(GetParam());
  t.append_stored(3);
  std::uint8_t changed = 0;
  t.meta->ReplaceBlock(2, 100, metatest::digest(9), 55, changed, nullptr);
  EXPECT_EQ(changed, 1);
  // The last block shrank from 4096 to 100 bytes, so the size moves from 12288 to 8292.
  EXPECT_EQ(t.meta->GetFibSize(), 2u * kBlock + 100);
  // Reset by hand so that the 1 from the stored replacement cannot pass for this answer. The
  // sparse replacement of block 1 leaves it at 0.
  changed = 0;
  t.meta->ReplaceBlock(1, kBlock, metatest::digest(8), changed);
  EXPECT_EQ(changed, 0);
  CFibBlockInfo info;
  t.meta->GetBlock(info, 1);
  EXPECT_TRUE(info.IsSparse());
  // Block 0 is followed by others, so it must fill its 4096 bytes. Otherwise the offsets of the
  // blocks behind it would no longer follow from their ids.
  const std::string inner = what_of([&] { t.meta->ReplaceBlock(0, 10, metatest::digest(1), changed); });
  EXPECT_THAT(inner, HasSubstr("The size of the inner block is not equal to the default block size: [10]."));
  EXPECT_THAT(inner, HasSubstr("Failed to replace FIB block metadata. Block ID: [0]. Block size: [10]. Block type: "
                               "[sparse]."));
  EXPECT_THAT(first_msg_of([&] { t.meta->ReplaceBlock(7, kBlock, metatest::digest(1), changed); }),
              "Invalid block ID: [7]. Total blocks number: [3]");
  fib_t empty(GetParam());
  // An empty FIB has no last block to compare the id with, so it fails with its own message and
  // not with the one about an invalid id.
  EXPECT_EQ(first_msg_of([&] { empty.meta->ReplaceBlock(0, kBlock, metatest::digest(1), changed); }),
            "The identifier is of the last FIB block is undefined because the FIB is empty.");
}

// A replacement names a block that exists: the id one past the last is no
// append, and a table that took it would hold a block the FIB size does not count.
TEST_P(FibContentMetaTest, ReplacingTheBlockAtTheCountIsRefusedAndChangesNothing) {
  fib_t t(GetParam());
  t.append_stored(3);
  std::uint8_t changed = 0;
  // Id 3 equals the count, the first value past the valid range 0 to 2. The flag, the count and
  // the size must all stay as they were.
  EXPECT_THAT(what_of([&] { t.meta->ReplaceBlock(3, 100, metatest::digest(9), 55, changed, nullptr); }),
              HasSubstr("Failed to replace FIB block metadata. Block ID: [3]."));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(t.meta->GetBlocksCount(), 3u);
  EXPECT_EQ(t.meta->GetFibSize(), 3u * kBlock);
  // Opened again because a table could have taken the block in its pages while the old object
  // still showed the old count.
  t.open();
  EXPECT_EQ(t.meta->GetBlocksCount(), 3u);
  EXPECT_EQ(t.meta->GetFibSize(), 3u * kBlock);
  // A table of sparse blocks only is kept as a count: the place one past its
  // end has no record a bound check could catch.
  fib_t sparse(GetParam());
  sparse.meta->AppendSparseArea(5, kBlock, metatest::digest(0));
  EXPECT_THAT(what_of([&] { sparse.meta->ReplaceBlock(5, 100, metatest::digest(9), 55, changed, nullptr); }),
              HasSubstr("Failed to replace FIB block metadata. Block ID: [5]."));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(sparse.meta->GetBlocksCount(), 5u);
  EXPECT_EQ(sparse.meta->GetFibSize(), 5u * kBlock);
}

// The FIB size is 64-bit: a sparse area that would carry it past that is
// damage or a caller's fault, refused before the size or the table changes.
TEST_P(FibContentMetaTest, SparseAreaThatOverflowsTheFibSizeIsRefusedBeforeAnythingChanges) {
  fib_t t(GetParam());
  t.append_stored(1);
  // This is 2^64 - 4096, so adding one block of 4096 bytes gives exactly 2^64 and would wrap the
  // size to 0.
  constexpr std::uint64_t kNearEnd = std::numeric_limits<std::uint64_t>::max() - kBlock + 1;
  // The size is planted in the record, since no real table could be filled this far.
  t.item->GetItemRecRW()->fib.fibSize = kNearEnd;
  EXPECT_THAT(what_of([&] { t.meta->AppendSparseArea(1, kBlock, metatest::digest(0)); }),
              HasSubstr("Failed to append sparse area. Area blocks count: [1]. Block size: [4096]."));
  EXPECT_EQ(t.meta->GetFibSize(), kNearEnd);
  EXPECT_EQ(t.meta->GetBlocksCount(), 1u);
  // count x size alone wraps to a small number: 2^52 + 1 blocks of 4096 bytes.
  fib_t wrap(GetParam());
  // The product is 2^64 + 4096, which wraps to 4096. Added to the present 4096 it would give a
  // plausible 8192, so checking the sum alone would miss it and the multiplication needs its own
  // check.
  wrap.append_stored(1);
  EXPECT_THAT(
      first_msg_of([&] { wrap.meta->AppendSparseArea((std::uint64_t{1} << 52) + 1, kBlock, metatest::digest(0)); }),
      HasSubstr("overflows the FIB size [4096]"));
  EXPECT_EQ(wrap.meta->GetFibSize(), kBlock);
  EXPECT_EQ(wrap.meta->GetBlocksCount(), 1u);
}

TEST_P(FibContentMetaTest, RemovingTheLastBlockChecksTheSize) {
  fib_t t(GetParam());
  // Removing from an empty FIB does nothing and does not throw.
  t.meta->RemoveLastBlock();
  EXPECT_EQ(t.meta->GetBlocksCount(), 0u);
  t.append_stored(2);
  t.meta->RemoveLastBlock();
  EXPECT_EQ(t.meta->GetBlocksCount(), 1u);
  EXPECT_EQ(t.meta->GetFibSize(), kBlock);
  // A size of 10 is smaller than the last block's 4096 bytes, and subtracting would wrap the
  // unsigned value. The check comes before the removal, so both the count and the size stay as
  // they were.
  t.item->GetItemRecRW()->fib.fibSize = 10;
  EXPECT_EQ(first_msg_of([&] { t.meta->RemoveLastBlock(); }),
            "The length of the FIB  [10] is less than the size of its last block [4096].");
  EXPECT_EQ(t.meta->GetBlocksCount(), 1u);
  EXPECT_EQ(t.meta->GetFibSize(), 10u);
}

TEST_P(FibContentMetaTest, ReadsOutsideTheTableAreRefusedNamingTheCount) {
  fib_t t(GetParam());
  CFibBlockInfo info;
  EXPECT_EQ(first_msg_of([&] { t.meta->GetLastBlock(info); }),
            "The identifier is of the last FIB block is undefined because the FIB is empty.");
  EXPECT_EQ(first_msg_of([&] { t.meta->GetLastBlockId(); }),
            "The identifier is of the last FIB block is undefined because the FIB is empty.");
  t.append_stored(2);
  // Ids run from 0 to count - 1, so 2 is the first invalid one here. GetBlock throws for it while
  // TryGetBlock returns false.
  EXPECT_EQ(first_msg_of([&] { t.meta->GetBlock(info, 2); }),
            "Invalid FIB block ID: [2]. Total FIB blocks number: [2]");
  EXPECT_FALSE(t.meta->TryGetBlock(2, info));
  // Both flags start at a value the call would not produce, so the zeros below must have been
  // written by it. An absent block is reported this way and not by an exception.
  std::uint8_t exists = 9;
  std::uint8_t written = 9;
  t.meta->GetBlockStat(2, exists, written);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(written, 0);
}

TEST_P(FibContentMetaTest, FinishUpdateClearsTheMarksOfThisUpdateOnly) {
  fib_t t(GetParam());
  t.append_stored(1);
  t.meta->FinishUpdate();  // block 0 now belongs to an older update
  t.meta->SetUpdateInProgress();
  EXPECT_TRUE(t.meta->IsUpdateInProgress());
  EXPECT_EQ(std::uint16_t{t.rec().fib.updateWord}, 1);
  // Blocks 1 and 2 are appended inside the update, block 0 before it. The rest of the test depends
  // on this split.
  t.append_stored(2);
  for (std::uint64_t id : {0, 2}) t.meta->MarkBlockPendingCommit(id);
  std::list<std::uint64_t> pending;
  t.meta->GetPendingCommitBlocks(pending);
  EXPECT_THAT(pending, ElementsAre(0u, 2u));
  std::uint8_t exists = 0;
  std::uint8_t written = 0;
  t.meta->GetBlockStat(1, exists, written);
  // Block 1 was written during the update still in progress, so its flag is set. FinishUpdate
  // below turns it back to 0.
  EXPECT_EQ(written, 1);
  // Ends the update that wrote blocks 1 and 2, so the pending mark of 2 goes while that of 0
  // stays.
  t.meta->FinishUpdate();
  EXPECT_FALSE(t.meta->IsUpdateInProgress());
  pending.clear();
  t.meta->GetPendingCommitBlocks(pending);
  EXPECT_THAT(pending, ElementsAre(0u)) << "the older block keeps its mark";
  t.meta->GetBlockStat(1, exists, written);
  EXPECT_EQ(written, 0);
  // The digest has to match the block's own. A wrong one answers false, and the right one,
  // digest(0), answers true and also takes block 0 off the pending list.
  EXPECT_FALSE(t.meta->CheckBlockCommitted(0, metatest::digest(1)));
  EXPECT_TRUE(t.meta->CheckBlockCommitted(0, metatest::digest(0)));
  pending.clear();
  t.meta->GetPendingCommitBlocks(pending);
  EXPECT_TRUE(pending.empty());
}

TEST_P(FibContentMetaTest, ArchivingEnumeratesReservesAndChecks) {
  fib_t t(GetParam());
  // The layout used below is 0 and 1 stored, 2 and 3 sparse, 4 stored in storage block 104.
  t.append_stored(2);
  t.meta->AppendSparseArea(2, kBlock, metatest::digest(0));
  t.append_stored(1);
  t.meta->SetBlockArchived(1, 42);
  t.meta->SetBlockArchived(2, 43);  // sparse: unchanged
  std::list<std::uint64_t> ids;
  std::uint64_t next = 0;
  // The first argument selects the kinds: 1 gives archived blocks, 2 stored ones and 3 both, and
  // sparse blocks are left out of all three. With kNoBlockId as the end the walk runs to the last
  // block, so next comes out as the count, 5.
  t.meta->EnumArchBlocks(1, 0, kNoBlockId, next, ids);
  EXPECT_THAT(ids, ElementsAre(1u));
  EXPECT_EQ(next, 5u);
  ids.clear();
  t.meta->EnumArchBlocks(2, 0, kNoBlockId, next, ids);
  EXPECT_THAT(ids, ElementsAre(0u, 4u));
  ids.clear();
  // The end is exclusive: 2 admits blocks 0 and 1, and next reports 2, where a following call
  // would go on.
  t.meta->EnumArchBlocks(3, 0, 2, next, ids);
  EXPECT_THAT(ids, ElementsAre(0u, 1u));
  EXPECT_EQ(next, 2u);
  ids.clear();
  // A start past the end yields nothing and leaves next at that start instead of pulling it back
  // to the count.
  t.meta->EnumArchBlocks(3, 7, kNoBlockId, next, ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(next, 7u);

  // Blocks 0 and 4 are still stored, so archiving is not complete yet.
  EXPECT_EQ(first_msg_of([&] { t.meta->CheckArchived(); }), "Some data blocks were not archived properly.");
  struct stats_t : IDataBlockStatsSource {
    // The answer depends on the storage block id, so the references below show which id was asked
    // for: block 0 lies in 100 and gets 200, block 4 lies in 104 and gets 208.
    SDataBlockStats GetDataBlockStats(std::uint64_t id) override { return {static_cast<std::uint32_t>(id * 2), 4}; }
  } stats;
  t.meta->MarkStoredBlocksReserved(stats);
  std::uint64_t storageId = 0;
  EXPECT_EQ(t.meta->GetBlockLocation(0, storageId), SBlockLocation::kReserved);
  EXPECT_EQ(t.meta->GetArchiveRef(0), 200u);
  EXPECT_EQ(t.meta->GetArchiveRef(4), 208u);
  // Once both reserved blocks have their archive references, CheckArchived returns without
  // throwing.
  t.meta->SetBlockArchived(0, 1);
  t.meta->SetBlockArchived(4, 2);
  t.meta->CheckArchived();
  // Brings an archived block back to stored, now in the storage block named by the last argument
  // and not in its old one, 104.
  t.meta->RehydrateBlock(4, metatest::digest(4), nullptr, 900);
  EXPECT_EQ(t.meta->GetBlockLocation(4, storageId), SBlockLocation::kStored);
  EXPECT_EQ(storageId, 900u);
}

INSTANTIATE_TEST_SUITE_P(BothContentFormats, FibContentMetaTest, testing::Values(0, 1));

// A damaged block count in the record sized the digests list before a single descriptor was read:
// 2^40 blocks asked for 16 TiB (2^26 took a gigabyte, then failed all the same). The sparse-table
// form refuses such a count when it is opened already.
TEST(FibContentMetaFormTest, DigestsOfACountThatRunsPastTheDescriptorsFailBeforeTheListIsSized) {
  fib_t t(0);
  t.append_stored(3);
  t.item->GetItemRecRW()->fib.blocksCount = std::uint64_t{1} << 40;
  // With content format 0 the opening itself still succeeds, so the failure is pinned to
  // GetBlockDigests.
  t.open();
  EXPECT_EQ(first_msg_of([&] { t.meta->GetBlockDigests(); }), "Invalid table index [24307577]. Tables: [1]");
}

TEST(FibContentMetaFormTest, OldFormatVersionsKeepShortDescriptorsWithoutKeySets) {
  // Version 5 selects the old short descriptors. make_format writes a version 9 page for it and
  // then changes the version word.
  fib_t t(1, 5);
  // The key set has no place in a short descriptor and is dropped without an error. Setting one
  // explicitly, as below, throws instead.
  t.meta->AppendBlock(0, kBlock, metatest::digest(1), 3, metatest::keyset(1));
  CFibBlockInfo info;
  t.meta->GetBlock(info, 0);
  EXPECT_FALSE(info.GetMetrics().GetSharedMember());
  EXPECT_THAT(first_msg_of([&] { t.meta->SetBlockKeySetId(0, metatest::keyset(2)); }), HasSubstr("mismatched format"));
}

TEST(FibContentMetaFormTest, DumpListsEveryBlock) {
  fib_t t(1);
  t.append_stored(1);
  t.meta->AppendArchivedBlock(1, kBlock, 77, metatest::digest(2), nullptr);
  t.meta->AppendBlock(2, 10, metatest::digest(3));
  std::ostringstream out;
  // An indent of 1 puts four spaces before each line. The size is two whole blocks and ten bytes,
  // 2 x 4096 + 10 = 8202.
  t.meta->Dump(CDumpIndent(1), out, nullptr);
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("    Is update in progress: 0\n    FIB size: 8202\n    Blocks number: 3\n"));
  EXPECT_THAT(text, HasSubstr("Blocks vector root page: ("));
  EXPECT_THAT(text, HasSubstr("non-arch"));
  EXPECT_THAT(text, HasSubstr("arch"));
  EXPECT_THAT(text, HasSubstr("sparse"));
  EXPECT_THAT(text, HasSubstr("100"));
  EXPECT_THAT(text, testing::Not(HasSubstr("Version")));
}

TEST(FibContentMetaFormTest, FreeContentReleasesEveryPage) {
  fib_t t(1);
  // Measured after the constructor, so it already includes the root page of the empty block table.
  // That is why the end of the test expects one page less.
  const std::uint64_t baseline = t.f.p.used_pages();
  // A long sparse run followed by stored blocks makes the table grow past its root page, so there
  // are further pages to release.
  t.meta->AppendSparseArea(3000, kBlock, metatest::digest(0));
  t.append_stored(2000);
  EXPECT_GT(t.f.p.used_pages(), baseline);
  // The meta object works on the pages about to be freed, so it has to go first.
  t.meta.reset();
  // Saved now because FreeContent sets the field in the record to kNoPage.
  const std::uint64_t root = t.rec().fib.blocksRootPage;
  CFibContentMeta::FreeContent(*t.item->GetItemRecRW(), t.f.format, t.f.p.allocator);
  EXPECT_EQ(std::uint64_t{t.rec().fib.blocksRootPage}, kNoPage);
  EXPECT_EQ(std::uint64_t{t.rec().fib.blocksCount}, 0u);
  EXPECT_EQ(std::uint64_t{t.rec().fib.fibSize}, 0u);
  EXPECT_TRUE(t.f.p.is_free(root));
  EXPECT_EQ(t.f.p.used_pages(), baseline - 1) << "the root page went too";
}

TEST(FibContentMetaCheckTest, BlocksReadBackAreComparedWithTheirDigestsFromLevelThree) {
  fib_t t(1);
  const std::string good(kBlock, 'g');
  const std::string bad(kBlock, 'b');
  const auto goodMd5 = alglib::calc::CalcMd5Digest(good.data(), good.size());
  t.meta->AppendBlock(0, kBlock, SDigestBytes(goodMd5.data(), 16), 0, nullptr);
  // Block 1 carries the digest of the good data while the replica holds the bad data at its place,
  // which gives exactly one mismatch.
  t.meta->AppendBlock(1, kBlock, SDigestBytes(goodMd5.data(), 16), 1, nullptr);
  t.meta->AppendBlock(2, kBlock, metatest::digest(0));
  storetest::fault_stg_file_t replica;
  // The replica ends after two blocks. Reading the sparse block 2, at offset 8192, would run past
  // its end.
  replica.bytes.assign(good.begin(), good.end());
  replica.bytes.insert(replica.bytes.end(), bad.begin(), bad.end());
  std::ostringstream progress;
  CStgCheckContext quiet(nullptr, nullptr, kBlock, 0, 2, progress, [] { return std::int64_t{0}; });
  t.meta->CheckBlocksData(quiet, replica);
  EXPECT_TRUE(quiet.GetFindings().empty());
  EXPECT_TRUE(replica.reads.empty()) << "levels up to 2 read nothing";
  CStgCheckContext deep(nullptr, nullptr, kBlock, 0, 3, progress, [] { return std::int64_t{0}; });
  t.meta->CheckBlocksData(deep, replica);
  ASSERT_EQ(deep.GetFindings().size(), 1u);
  EXPECT_THAT(deep.GetFindings().front(), HasSubstr("Block 1. Digest mismatch. "));
  EXPECT_EQ(replica.reads.size(), 2u) << "the sparse block is not read";
  // The sparse block is still counted: three blocks are reported although two were read.
  EXPECT_EQ(deep.GetFibBlocksCount(), 3u);
}

TEST(FibContentMetaCheckTest, FingerprintsComeFromTheStorageDescriptorsOfStoredBlocks) {
  fib_t t(1);
  t.append_stored(2);
  // Ids 2 to 2001 form the sparse run, so the archived block that follows gets id 2002 and the
  // table holds 2003 blocks.
  t.meta->AppendSparseArea(2000, kBlock, metatest::digest(0));
  t.meta->AppendArchivedBlock(2002, kBlock, 99, metatest::digest(7), nullptr);
  struct descriptors_t : IStgBlockDescriptorSource {
    SStgBlockDescriptor GetStgBlockDescriptor(std::uint64_t id) override {
      SStgBlockDescriptor d{};
      d.format = id == 666 ? 2 : 4;
      // Both sizes are derived from the storage block id, so an entry shows which descriptor it
      // came from. FIB block 1 lies in storage block 101 and gives 102 and 103.
      d.sourceSize = static_cast<std::uint32_t>(id + 1);
      d.compressedSize = static_cast<std::uint32_t>(id + 2);
      return d;
    }
  } descriptors;
  std::vector<SItemBlockMeta> entries;
  std::uint64_t position = 0;
  // position is a cursor that the call moves forward, and 2 is the most entries it may return. The
  // two stored blocks fill this batch, so the next call resumes at id 2.
  ASSERT_TRUE(t.meta->GetBlockFingerprints(descriptors, 2, position, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].fibBlockId, 1u);
  EXPECT_EQ(entries[1].dataSize, 102u);
  EXPECT_EQ(entries[1].secondSize, 103u);
  EXPECT_EQ(position, 2u);
  // The walk passes over the 2000 sparse blocks within this one call and returns the archived one,
  // with its archive reference 99 in secondSize.
  ASSERT_TRUE(t.meta->GetBlockFingerprints(descriptors, 10, position, entries));
  ASSERT_EQ(entries.size(), 1u) << "the sparse run gives no entries";
  EXPECT_EQ(entries[0].fibBlockId, 2002u);
  EXPECT_EQ(entries[0].archived, 1u);
  EXPECT_EQ(entries[0].secondSize, 99u);
  // Nothing is left behind the last block, and false is what ends a caller's loop.
  EXPECT_FALSE(t.meta->GetBlockFingerprints(descriptors, 10, position, entries));
  CStgCheckContext context(nullptr, nullptr, kBlock, 0, 1);
  t.meta->CollectBlockRefs(context);
  EXPECT_EQ(context.GetFibBlocksCount(), 2003u);
}

TEST(FibContentMetaFormTest, FinishingAnUpdateOfALongSparseAreaKeepsItsTablesUnallocated) {
  fib_t t(1);
  t.meta->SetUpdateInProgress();
  t.meta->AppendSparseArea(5000, kBlock, metatest::digest(0));
  // Taken after the append, so the comparison covers FinishUpdate alone. Clearing the marks block
  // by block could allocate tables that the sparse run does without.
  const std::uint64_t used = t.f.p.used_pages();
  t.meta->FinishUpdate();
  EXPECT_EQ(t.f.p.used_pages(), used);
  std::uint8_t exists = 0;
  // Starts at 1 so that the 0 expected below has to come from the call. Block 4999 is the last of
  // the run, so the clearing reached its far end.
  std::uint8_t written = 1;
  t.meta->GetBlockStat(4999, exists, written);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(written, 0);
  EXPECT_FALSE(t.meta->IsUpdateInProgress());
}

}  // namespace fibcontenttest
