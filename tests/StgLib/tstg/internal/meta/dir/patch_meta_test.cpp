// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "io/cnt/blocks_bit_mask.h"
#include "tests/StgLib/tstg/internal/meta/dir/dir_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace patchmetatest {

using namespace stglib::tstg;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// The tests here drive the patch and increment metadata of a storage directory through CPatchMeta
// and CIncrementMeta. Each test builds an item_t, which puts a fresh record into a test folder and
// opens a metadata object on it. Blocks then go in by FIB block id, while checks read them back by
// id, by position in the sorted block list, or straight from the record. The block size is kMiB
// throughout, so block N starts at N * 1048576, and the expected lengths follow from that.
constexpr std::uint32_t kMiB = 1048576;

// Holds one item of either metadata kind. The member order matters: item and meta are built on the
// allocator and format inside f, so f is declared first and destroyed last.
template <class Meta>
struct item_t {
  explicit item_t(std::uint64_t fibSize = 10 * kMiB, std::uint32_t version = 12) : f(version, kMiB) {
    SDirItemRec record{};
    // The two CreateRecord functions take different arguments, so the choice has to be made at
    // compile time. A patch is told the FIB size up front; an increment derives it from its
    // blocks, so fibSize has no effect for CIncrementMeta.
    if constexpr (std::is_same_v<Meta, CPatchMeta>)
      CPatchMeta::CreateRecord(record, "p", fibSize, f.p.allocator, f.format);
    else
      CIncrementMeta::CreateRecord(record, "i", f.p.allocator, f.format);
    item = f.add(record);
    meta = std::make_shared<Meta>(item, f.p.allocator, f.format);
  }
  // FIB block ids of the records, with "r" after a reserved one.
  std::vector<std::string> ids() {
    // Walks positions, not ids, so the returned list shows the stored order as well as the
    // content. GetBlockSummary also yields reserved records, which FindFibBlock reports as absent.
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < meta->GetBlocksCount(); ++i) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      meta->GetBlockSummary(i, info, fibBlockId);
      out.push_back(std::to_string(fibBlockId) + (info.IsReserved() ? "r" : ""));
    }
    return out;
  }
  // Reads the record through the accessor rather than through meta, so it still works after a test
  // has dropped the metadata object.
  const SDirItemRec& rec() { return *item->GetItemRec(); }

  dirtest::folder_t f;
  std::shared_ptr<CDirItemAccessor> item;
  std::shared_ptr<Meta> meta;
};

TEST(PatchMetaTest, BlocksWrittenInAnyOrderLandSortedAndASecondWriteReplaces) {
  item_t<CPatchMeta> t;
  // Id 2 comes twice, so four writes leave three records. The storage id is 100 + id, which lets a
  // later lookup prove that it hit the right record: block 5 must give 105.
  for (std::uint64_t id : {5, 2, 9, 2})
    t.meta->SetDataBlock(id, kMiB, metatest::digest(static_cast<std::uint8_t>(id)), 100 + id, nullptr);
  EXPECT_THAT(t.ids(), ElementsAre("2", "5", "9"));
  EXPECT_EQ(std::uint64_t{t.rec().patch.blocksCount}, 3u);
  EXPECT_EQ(t.meta->GetHeldDataSize(), 3u * kMiB) << "the replaced block is not counted twice";
  CFibBlockInfo info;
  ASSERT_TRUE(t.meta->FindFibBlock(5, info));
  EXPECT_EQ(info.GetStorageBlockId(), 105u);
  // The three misses cover a gap between held ids (3), an id past the last one (10) and an id
  // before the first one (0).
  EXPECT_FALSE(t.meta->FindFibBlock(3, info));
  EXPECT_FALSE(t.meta->FindFibBlock(10, info));
  EXPECT_FALSE(t.meta->FindFibBlock(0, info));
  // One insert lands in the middle and one at the front, so the records behind them shift: block 2
  // moves from position 0 to position 1.
  t.meta->SetSparseBlock(3, kMiB, metatest::digest(0));
  t.meta->SetSparseBlock(0, kMiB, metatest::digest(0));
  EXPECT_THAT(t.ids(), ElementsAre("0", "2", "3", "5", "9"));
  ASSERT_TRUE(t.meta->FindFibBlock(3, info));
  EXPECT_TRUE(info.IsSparse());
  std::uint64_t storageId = 0;
  // The argument is a position, not a FIB block id. Position 1 now holds block 2, hence 102.
  // Position 0 holds a sparse block, which has no storage block: the call returns false and
  // overwrites the 102 left in storageId with kNoBlockId.
  EXPECT_TRUE(t.meta->GetStorageBlockId(1, storageId));
  EXPECT_EQ(storageId, 102u);
  EXPECT_FALSE(t.meta->GetStorageBlockId(0, storageId));
  EXPECT_EQ(storageId, kNoBlockId);
}

TEST(PatchMetaTest, BlocksMustLieInsideThePatchedFib) {
  // The FIB is one full block plus 10 bytes, so block 1 may hold at most 10 bytes. A size of 10
  // ends exactly at 1048586 and is accepted; a size of 11 ends at 1048587 and is refused.
  item_t<CPatchMeta> t(kMiB + 10);
  t.meta->SetSparseBlock(1, 10, metatest::digest(0));
  // The caught text carries both the reason and the context added around it, so the one string is
  // checked for two messages.
  const std::string outside = what_of([&] { t.meta->SetDataBlock(1, 11, metatest::digest(0), 4, nullptr); });
  EXPECT_THAT(outside, HasSubstr("FIB block points to block located outside the patched FIB. FIB length: [1048586]. "
                                 "Block start offset: [1048576], end offset: [1048587]."));
  EXPECT_THAT(outside, HasSubstr("Cannot modify patch block metadata. FIB block ID: [1]. Block size: [11]. Block "
                                 "type: [data-block]. Storage block ID: [4]."));
  // An id whose start offset would not fit 64 bits is refused, not wrapped.
  EXPECT_THAT(what_of([&] { t.meta->SetSparseBlock(1ull << 60, 1, metatest::digest(0)); }),
              HasSubstr("outside the patched FIB"));
  // Only the first, accepted write is counted: a refused block must leave no record behind.
  EXPECT_EQ(t.meta->GetBlocksCount(), 1u);
}

TEST(PatchMetaTest, BlockVersionsAreBoundedByTheFibBlockCount) {
  // A 10-byte FIB still takes one block, because the count is rounded up. Id 0 is therefore valid
  // and id 1 is the first one out of bound.
  item_t<CPatchMeta> t(10);
  std::string version;
  // A block inside the bound without a version is a plain false, while an id outside the bound
  // throws.
  EXPECT_FALSE(t.meta->GetBlockVersion(0, version));
  EXPECT_EQ(first_msg_of([&] { t.meta->GetBlockVersion(1, version); }),
            "FIB block [1] is out of patch bound. FIB blocks count: [1]");
  t.meta->SetBlockVersion(0, "v1");
  EXPECT_NE(t.rec().GetVersionTablePage(), kNoPage);
  // A second metadata object on the same item must find the version, which shows that it is kept
  // in the storage structures and not just in the object that set it.
  CPatchMeta reopened(t.item, t.f.p.allocator, t.f.format);
  ASSERT_TRUE(reopened.GetBlockVersion(0, version));
  EXPECT_EQ(version, "v1");
}

TEST(PatchMetaTest, FreeRecordReleasesVectorVersionsAndProperties) {
  item_t<CPatchMeta> t;
  // Taken after the record was created, so pages allocated by CreateRecord are already part of the
  // baseline.
  const std::uint64_t baseline = t.f.p.used_pages();
  for (std::uint64_t id = 0; id < 10; ++id) t.meta->SetDataBlock(id, kMiB, metatest::digest(1), id, nullptr);
  t.meta->SetBlockVersion(3, "x");
  // FreeRecord is static and works on the raw record, so the metadata object is dropped first and
  // does not outlive the pages it works on.
  t.meta.reset();
  CPatchMeta::FreeRecord(*t.item->GetItemRecRW(), t.f.p.allocator, t.f.format);
  // One less than the baseline: the pages added for the ten blocks and the version are returned,
  // and so is one page that was in use before the first block was written.
  EXPECT_EQ(t.f.p.used_pages(), baseline - 1);
  EXPECT_EQ(t.rec().GetVersionTablePage(), kNoPage);
  EXPECT_EQ(std::uint64_t{t.rec().patch.blocksRootPage}, kNoPage);
}

TEST(PatchMetaTest, ArchivingAndDump) {
  item_t<CPatchMeta> t;
  t.meta->SetDataBlock(1, kMiB, metatest::digest(1), 11, nullptr);
  t.meta->SetSparseBlock(2, kMiB, metatest::digest(0));
  // A data block without an archive reference makes the check throw. Below, one reference for
  // block 1 is enough to pass, although the sparse block 2 still reads as 0.
  EXPECT_EQ(first_msg_of([&] { t.meta->CheckArchived(); }), "Some data blocks were not archived properly.");
  t.meta->SetBlockArchived(1, 77);
  t.meta->SetBlockArchived(2, 78);
  t.meta->CheckArchived();
  // SetBlockArchived takes a FIB block id but GetArchiveRef takes a position: position 0 is block
  // 1 and position 1 is the sparse block 2, for which the 78 is not kept.
  EXPECT_EQ(t.meta->GetArchiveRef(0), 77u);
  EXPECT_EQ(t.meta->GetArchiveRef(1), 0u);
  EXPECT_EQ(first_msg_of([&] { t.meta->SetBlockArchived(4, 1); }), "FIB block [4] was not found in patch.");
  std::ostringstream out;
  t.meta->Dump("p", CDumpIndent(0), out);
  EXPECT_THAT(out.str(), HasSubstr("p (patch)\n    Original FIB size: 10485760\n    Blocks root page: ("));
  EXPECT_THAT(out.str(), HasSubstr("    Patch blocks number: 2\n"));
  EXPECT_THAT(out.str(), HasSubstr("archived"));
  EXPECT_THAT(out.str(), HasSubstr("sparse"));
}

TEST(IncrementMetaTest, TheFibSizeFollowsBlocksAtOrBeyondTheEnd) {
  item_t<CIncrementMeta> t;
  // The last block may be short. Block 3 with 100 bytes ends at 3 * 1048576 + 100 = 3145828, and
  // that becomes the FIB size. Block 1 then lies before the end, so it must be a full block and
  // 100 bytes are refused.
  t.meta->SetDataBlock(3, 100, metatest::digest(3), 1, nullptr);
  EXPECT_EQ(t.meta->GetFibSize(), 3u * kMiB + 100);
  EXPECT_THAT(what_of([&] { t.meta->SetDataBlock(1, 100, metatest::digest(1), 2, nullptr); }),
              HasSubstr("The size of the internal FIB block (100) cannot be less then the default block size "
                        "(1048576)."));
  t.meta->SetDataBlock(3, kMiB, metatest::digest(3), 1, nullptr);
  EXPECT_EQ(t.meta->GetFibSize(), 4u * kMiB);
  t.meta->SetDataBlock(1, kMiB, metatest::digest(1), 2, nullptr);
  EXPECT_EQ(t.meta->GetFibSize(), 4u * kMiB) << "an inner block leaves the size";
  // The result has three values, so it must not be treated as a bool: 1 for the last block, 0 for
  // a block before it and 2 for an id past the end. With 4 MiB the last id is 3.
  EXPECT_EQ(t.meta->IsLastFibBlock(3), 1u);
  EXPECT_EQ(t.meta->IsLastFibBlock(2), 0u);
  EXPECT_EQ(t.meta->IsLastFibBlock(4), 2u);
}

TEST(IncrementMetaTest, CompleteUpdateChecksTheFinalLength) {
  item_t<CIncrementMeta> t;
  t.meta->SetUpdateInProgress();
  EXPECT_TRUE(t.meta->IsUpdateInProgress());
  t.meta->SetDataBlock(2, 100, metatest::digest(2), 1, nullptr);
  // The end of the short block 2: 2 * 1048576 + 100 = 2097252. A smaller length would cut into the
  // block, and a larger one would leave a hole after a block that is not full, so only the exact
  // value passes.
  const std::uint64_t right = 2 * kMiB + 100;
  EXPECT_THAT(what_of([&] { t.meta->CompleteUpdate(right - 1); }),
              HasSubstr("The specified FIB length [2097251] is less than the offset to the right boundary  of the last "
                        "increment block [2097252]."));
  EXPECT_THAT(what_of([&] { t.meta->CompleteUpdate(right + 1); }),
              HasSubstr("The specified FIB length [2097253] is not aligned with the right boundary of the last "
                        "increment block [2097252]."));
  EXPECT_THAT(what_of([&] { t.meta->CompleteUpdate(right + 1); }),
              HasSubstr("Failed to complete update of the increment metadata."));
  EXPECT_TRUE(t.meta->IsUpdateInProgress()) << "a refused length leaves the bit";
  EXPECT_EQ(t.meta->GetFibSize(), right);
  t.meta->CompleteUpdate(right);
  EXPECT_FALSE(t.meta->IsUpdateInProgress());
  // Once block 2 is full, the FIB may end beyond it: 5 MiB + 7 is accepted, although no blocks are
  // held for the range after 3 MiB.
  t.meta->SetDataBlock(2, kMiB, metatest::digest(2), 1, nullptr);
  t.meta->CompleteUpdate(5 * kMiB + 7);
  EXPECT_EQ(t.meta->GetFibSize(), 5u * kMiB + 7);
}

TEST(IncrementMetaTest, ReserveBlocksAddsPlacesForMissingIdsInOrder) {
  item_t<CIncrementMeta> t;
  t.meta->SetDataBlock(2, kMiB, metatest::digest(2), 12, nullptr);
  t.meta->SetDataBlock(7, kMiB, metatest::digest(7), 17, nullptr);
  // The mask is both input and output. Bits 1, 2, 5 and 9 ask for places; block 2 is already held,
  // so its bit is cleared, and the three bits left name the blocks that were really reserved.
  cnt::CBlocksBitMask mask(10 * kMiB, kMiB, false);
  for (std::uint64_t bit : {1, 2, 5, 9}) mask.SetBit(bit, true);
  log_capture_t log;
  t.meta->ReserveBlocks(mask);
  std::vector<std::uint64_t> left;
  for (std::uint64_t i = 0; i < 10; ++i)
    if (mask.GetBit(i)) left.push_back(i);
  EXPECT_THAT(left, ElementsAre(1u, 5u, 9u));
  EXPECT_THAT(t.ids(), ElementsAre("1r", "2", "5r", "7", "9r"));
  EXPECT_THAT(log.text(), HasSubstr("Blocks to reserve: [3]."));
  CFibBlockInfo info;
  EXPECT_FALSE(t.meta->FindFibBlock(5, info)) << "a reserved record reads as absent";
  EXPECT_TRUE(t.meta->FindFibBlock(7, info));
  // Block 7 moved from position 1 to position 3 when the reserved records were inserted, and must
  // keep its own storage id.
  EXPECT_EQ(info.GetStorageBlockId(), 17u);
}

// The held size is the sum of the sizes the records hold: rewriting the only block of an item,
// whose size equals the whole held size, replaces its size as any other rewrite does.
template <class Meta>
void RewriteTheOnlyBlock() {
  item_t<Meta> t;
  // The first size inserts the block, the next two rewrite it unchanged, and the last two shrink
  // it and grow it back. Id 9 is the last block of the default 10 MiB patch and the only one of
  // the increment, so a short size is valid for both kinds.
  const std::uint32_t sizes[] = {kMiB, kMiB, kMiB, 1000, kMiB};
  for (const std::uint32_t size : sizes) {
    const std::uint64_t last = t.meta->GetBlocksCount() == 0 ? 0 : t.meta->GetHeldDataSize();
    t.meta->SetDataBlock(9, size, metatest::digest(9), 109, nullptr);
    EXPECT_EQ(t.meta->GetHeldDataSize(), size) << "after a size of " << last;
  }
  t.meta->SetSparseBlock(9, kMiB, metatest::digest(0));
  EXPECT_EQ(t.meta->GetHeldDataSize(), kMiB);
  // With a second block present, shrinking block 9 must change only its own share: 1048576 + 500.
  // Block 3 is written full because an increment refuses short blocks before its end.
  t.meta->SetDataBlock(3, kMiB, metatest::digest(3), 103, nullptr);
  t.meta->SetDataBlock(9, 500, metatest::digest(9), 109, nullptr);
  EXPECT_EQ(t.meta->GetHeldDataSize(), kMiB + 500u);
}

TEST(PatchMetaTest, RewritingTheOnlyBlockKeepsTheHeldSizeAtItsSize) { RewriteTheOnlyBlock<CPatchMeta>(); }
TEST(IncrementMetaTest, RewritingTheOnlyBlockKeepsTheHeldSizeAtItsSize) { RewriteTheOnlyBlock<CIncrementMeta>(); }

TEST(IncrementMetaTest, ResetBlockErasesOnlyHeldIds) {
  item_t<CIncrementMeta> t;
  t.meta->SetDataBlock(0, kMiB, metatest::digest(0), 10, nullptr);
  t.meta->SetDataBlock(1, kMiB, metatest::digest(1), 11, nullptr);
  const std::string missing = what_of([&] { t.meta->ResetBlock(4); });
  EXPECT_THAT(missing, HasSubstr("Block not found."));
  EXPECT_THAT(missing, HasSubstr("Unable to reset increment block [4]."));
  t.meta->ResetBlock(0);
  EXPECT_THAT(t.ids(), ElementsAre("1"));
  // Erasing block 0 does not shorten the FIB, since block 1 still ends at 2 MiB. The version bound
  // below follows this length, so it stays at 2 although just one record is left.
  EXPECT_EQ(t.meta->GetFibSize(), 2u * kMiB);
  EXPECT_EQ(t.meta->GetHeldDataSize(), 2u * kMiB);
  std::string version;
  EXPECT_EQ(first_msg_of([&] { t.meta->GetBlockVersion(2, version); }),
            "FIB block [2] is out of increment bound. FIB blocks count: [2].");
}

TEST(IncrementMetaTest, ShortRecordsRefuseKeySets) {
  // Format version 5 has no room for a key set id in the block descriptor. SetDataBlock still
  // accepts a key set there, while setting the id on its own throws.
  item_t<CIncrementMeta> t(0, 5);
  t.meta->SetDataBlock(0, kMiB, metatest::digest(0), 10, metatest::keyset(1));
  EXPECT_THAT(what_of([&] { t.meta->SetBlockKeySetId(0, metatest::keyset(2)); }),
              HasSubstr("Unable to access block descriptor V7: invalid format."));
  EXPECT_THAT(what_of([&] { t.meta->SetBlockKeySetId(0, metatest::keyset(2)); }),
              HasSubstr("Cannot modify increment block key set ID. FIB block ID: [0]."));
}

}  // namespace patchmetatest
