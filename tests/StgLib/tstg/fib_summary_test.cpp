// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/tstg/ext_fib_fingerprint_provider.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/item_fingerprints.h"
#include "io/block/data_block.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/dir/dir_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"

namespace fibsummarytest {

using namespace stglib::tstg;
using stglib::shared::SDataBlockFingerprint;
using testsupport::first_msg_of;

// Tests the summaries taken of external and internal FIB records, the fingerprint listing of an
// external FIB's stored blocks, and the step that adds archive version ids to listed records. Most
// tests build records in a storage_t, whose directory and blocks store share one in-memory
// runtime, then compare what a summary or provider reports with the blocks appended before. A
// listing needs two calls in order: StartDataBlocksListing fixes the batch size and gives the
// first cursor, then ListNextDataBlocks moves that cursor until it returns false. list_all runs
// this loop and keeps the result of each call.
constexpr std::uint32_t kBlock = 4096;

// A storage's directory and blocks store metadata over in-memory banks.
struct storage_t {
  storage_t()
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(12)),
        runtime(CRuntimeStore::CreateFromSnapshot(std::make_shared<CMetaSnapshot>(), factory)),
        format(dirtest::make_format(12, kBlock)),
        dir(CDir::Create(runtime, format)),
        blocks(CBlocksStoreMeta::Create(runtime, format)) {}

  // A stored data block of `source` bytes kept in `compressed` bytes; returns its storage block id.
  std::uint64_t store_block(std::uint8_t seed, std::uint32_t source, std::uint32_t compressed) {
    // The buffer gets a size but no content here; the tests using this helper look at sizes,
    // digests and ids and do not decompress the block.
    io::block::content_ref_t content = io::block::AllocContentBuf(compressed);
    auto block = io::block::CDataBlock::Create(source, io::block::kCompressionZlibHigh, content,
                                               pool::pooled_buffer_t(metatest::digest(seed).data(), 16), nullptr);
    return blocks->AppendDescriptor(true, 0, compressed, *block, 1);
  }

  // Declaration order is initialisation order: the runtime is built from the factory, and the
  // directory and blocks store from the runtime and format. Moving a field above one it depends on
  // would pass an unset pointer to Create.
  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CRuntimeStore> runtime;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CDir> dir;
  std::shared_ptr<CBlocksStoreMeta> blocks;
};

stglib::shared::CExtFibIdentity identity_of(const std::string& path) {
  stglib::shared::CExtFibIdentity identity;
  identity.SetAbsPath(path);
  return identity;
}

class FibSummaryTest : public stgtest::fresh_context_test_t {};

TEST_F(FibSummaryTest, ExternalFibSummaryTellsSizeCompletionIdentityAndCaps) {
  storage_t s;
  auto record = s.dir->GetRoot()->CreateExtFib("disk.vmdk", identity_of("/replica/disk.vmdk"));
  CFibContentMeta& content = record->GetFibContentMeta();
  // The record is marked as in progress before its first block, so the first summary sees a FIB
  // that has content but no finished update. Its size is the sum of the block sizes: 4096 + 100 =
  // 4196.
  content.SetUpdateInProgress();
  content.AppendBlock(0, kBlock, metatest::digest(1), 0, nullptr);
  content.AppendBlock(1, 100, metatest::digest(2), 1, nullptr);
  auto caps = std::make_shared<stglib::shared::SExtFibCaps>();

  const CExtFibSummary interrupted(record, caps);
  EXPECT_FALSE(interrupted.IsIntFib());
  EXPECT_EQ(interrupted.GetName(), "disk.vmdk");
  EXPECT_EQ(interrupted.GetFibSize(), kBlock + 100u);
  EXPECT_FALSE(interrupted.IsUpdateCompleted());
  EXPECT_EQ(interrupted.GetExtFibCaps(), caps) << "the caps are shared";
  ASSERT_TRUE(interrupted.GetExtFibIdentity());
  // Comparing shared pointers compares addresses, so this shows two separate objects; the text
  // comparison on the next line then shows that they hold the same path.
  EXPECT_NE(interrupted.GetExtFibIdentity(), record->GetExtFibPath()) << "the identity is a copy of its own";
  EXPECT_EQ(interrupted.GetExtFibIdentity()->ToString(), identity_of("/replica/disk.vmdk").ToString());

  // Both changes come after the first summary was taken. The second summary must see the completed
  // update, while the first must still give the old path.
  content.FinishUpdate();
  record->SetExtFibPath(identity_of("/elsewhere.vmdk"));
  const CExtFibSummary finished(record, caps);
  EXPECT_TRUE(finished.IsUpdateCompleted());
  EXPECT_EQ(finished.GetFibSize(), kBlock + 100u);
  EXPECT_EQ(interrupted.GetExtFibIdentity()->ToString(), identity_of("/replica/disk.vmdk").ToString())
      << "a summary does not follow later changes of the record";
}

TEST_F(FibSummaryTest, InternalFibSummaryTellsWhetherItIsABackupCopy) {
  storage_t s;
  bool opened = false;
  // Three FIBs cover the cases of the restore info: none at all, one with a source path, and one
  // that exists but is empty. HasUndirInfo depends on the info being present, not on what it
  // holds, so the last two both answer true.
  auto plain = s.dir->GetRoot()->CreateIntFib("plain", nullptr, opened);
  auto info = std::make_shared<stglib::shared::CFibSrcRestoreInfo>(
      std::make_shared<stglib::shared::CExtFibIdentity>(identity_of("/src/disk.img")));
  auto copy = s.dir->GetRoot()->CreateIntFib("copy", info, opened);
  auto empty = s.dir->GetRoot()->CreateIntFib("empty-info", stglib::shared::CFibSrcRestoreInfo::Create(), opened);
  // Only this FIB receives a block, so its summary reports 10 bytes while the plain one reports 0.
  // An internal FIB with no blocks still counts as completed.
  copy->GetFibContentMeta().AppendBlock(0, 10, metatest::digest(3));

  const CIntFibSummary plainSummary(plain);
  EXPECT_TRUE(plainSummary.IsIntFib());
  EXPECT_EQ(plainSummary.GetName(), "plain");
  EXPECT_EQ(plainSummary.GetFibSize(), 0u);
  EXPECT_TRUE(plainSummary.IsUpdateCompleted());
  EXPECT_FALSE(plainSummary.HasUndirInfo());
  const CIntFibSummary copySummary(copy);
  EXPECT_TRUE(copySummary.HasUndirInfo());
  EXPECT_EQ(copySummary.GetFibSize(), 10u);
  EXPECT_TRUE(CIntFibSummary(empty).HasUndirInfo()) << "an empty record marks a full copy of an internal FIB";

  copy->GetFibContentMeta().SetUpdateInProgress();
  EXPECT_FALSE(CIntFibSummary(copy).IsUpdateCompleted());
}

TEST(FibSummaryValuesTest, ASummaryFromValuesKeepsThem) {
  // The size does not fit in 32 bits, so a narrowed field would show. The two flags differ, so
  // swapping them in the constructor would fail the checks below.
  const CIntFibSummary summary("legacy.img", 123456789012ull, false, true);
  EXPECT_TRUE(summary.IsIntFib());
  EXPECT_EQ(summary.GetName(), "legacy.img");
  EXPECT_EQ(summary.GetFibSize(), 123456789012ull);
  EXPECT_FALSE(summary.IsUpdateCompleted());
  EXPECT_TRUE(summary.HasUndirInfo());
}

// Lists the whole FIB batch by batch; each entry is (records of the call, cursor after it, result).
struct call_t {
  std::vector<std::uint64_t> blocks;
  std::uint64_t cursor;
  bool result;
};
std::vector<call_t> list_all(stglib::shared::IStgItemFingerprintProvider& provider, std::size_t batch) {
  std::vector<call_t> calls;
  // Starting also rewinds: one provider can be listed again from block 0 with another batch size,
  // as the sparse-block test does with 2 and then 3.
  std::uint64_t cursor = provider.StartDataBlocksListing(batch);
  EXPECT_EQ(cursor, 0u);
  // The three stale entries would turn up as extra block ids if a call appended to the vector
  // without clearing it first.
  std::vector<SDataBlockFingerprint> records(3);  // emptied by each call
  // The limit of 100 calls ends the test with a failed size check, instead of a hang, if a
  // provider keeps returning true.
  for (int guard = 0; guard < 100; ++guard) {
    const bool more = provider.ListNextDataBlocks(cursor, records);
    call_t call{{}, cursor, more};
    for (const auto& record : records) call.blocks.push_back(record.address.fibBlockId);
    calls.push_back(call);
    // The closing call that returned false has already been stored, so the number of calls is one
    // more than the number that returned true.
    if (!more) break;
  }
  return calls;
}

class ExtFibFingerprintTest : public stgtest::fresh_context_test_t {
 protected:
  // Blocks 1 and 3 sparse, the others stored in the blocks store.
  std::shared_ptr<CExtFibMeta> five_blocks() {
    auto record = s.dir->GetRoot()->CreateExtFib("e", identity_of("/r.img"));
    CFibContentMeta& content = record->GetFibContentMeta();
    for (std::uint64_t i = 0; i < 5; ++i) {
      if (i == 1 || i == 3) {
        content.AppendBlock(i, kBlock, metatest::digest(0));
      } else {
        // Sizes and seeds follow the block number, so each record can be told apart: block 4 gets
        // digest seed 14, 104 stored bytes and key set 4, the values that the record test looks
        // for.
        const std::uint64_t id = s.store_block(static_cast<std::uint8_t>(10 + i), kBlock, 100 + i);
        content.AppendBlock(i, kBlock, metatest::digest(static_cast<std::uint8_t>(10 + i)), id,
                            metatest::keyset(static_cast<std::uint8_t>(i)));
      }
    }
    return record;
  }

  storage_t s;
};

TEST_F(ExtFibFingerprintTest, SparseBlocksAreSkippedAndBatchesEndAsTheContractSays) {
  CExtFibFingerprintProvider provider(five_blocks(), s.blocks);
  const auto calls = list_all(provider, 2);
  // With a batch of 2, the first call takes blocks 0 and 2 and stops at cursor 3 because the batch
  // is full. The second skips sparse block 3, takes block 4 and reaches the end at 5, still
  // returning true since it has a record. The third finds nothing and returns false.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].blocks, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(calls[0].cursor, 3u);
  EXPECT_TRUE(calls[0].result);
  EXPECT_EQ(calls[1].blocks, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(calls[1].cursor, 5u);
  EXPECT_TRUE(calls[1].result);
  EXPECT_TRUE(calls[2].blocks.empty());
  EXPECT_FALSE(calls[2].result);

  // Here the three stored blocks fill the batch exactly, so a caller can't take a true result to
  // mean that more blocks remain; the end shows only on the next, empty call.
  const auto whole = list_all(provider, 3);
  ASSERT_EQ(whole.size(), 2u) << "a batch that ends at the last block still returns true";
  EXPECT_EQ(whole[0].blocks, (std::vector<std::uint64_t>{0, 2, 4}));
  EXPECT_TRUE(whole[0].result);
  EXPECT_FALSE(whole[1].result);
}

TEST_F(ExtFibFingerprintTest, RecordsCarryDigestKeySetAndStoredSizes) {
  CExtFibFingerprintProvider provider(five_blocks(), s.blocks);
  // A batch larger than the FIB lets one call return all the stored blocks.
  std::uint64_t cursor = provider.StartDataBlocksListing(10);
  std::vector<SDataBlockFingerprint> records;
  ASSERT_TRUE(provider.ListNextDataBlocks(cursor, records));
  ASSERT_EQ(records.size(), 3u);
  const SDataBlockFingerprint& third = records[2];
  EXPECT_EQ(third.address.fibBlockId, 4u);
  // The ordinal counts sparse blocks too: this is the third record of the list, at index 2, yet
  // its ordinal is 4.
  EXPECT_EQ(third.address.ordinal, 4u);
  EXPECT_TRUE(third.props.digest == metatest::digest(14));
  EXPECT_EQ(third.props.keySetId.ToString(), metatest::keyset_hex(4));
  EXPECT_EQ(third.props.originalSize, kBlock);
  EXPECT_EQ(third.props.compressedSize, 104u);
  EXPECT_EQ(third.archived, 0u);
  EXPECT_EQ(third.GetArchiveBlockVersionId(), "");
}

TEST_F(ExtFibFingerprintTest, AnEmptyOrAllSparseFibEndsAtOnce) {
  auto empty = s.dir->GetRoot()->CreateExtFib("empty", identity_of("/e.img"));
  CExtFibFingerprintProvider none(empty, s.blocks);
  // With no blocks the first call already returns false, so the list holds just that one call.
  const auto calls = list_all(none, 4);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].result);
  EXPECT_TRUE(calls[0].blocks.empty());

  auto sparse = s.dir->GetRoot()->CreateExtFib("sparse", identity_of("/s.img"));
  // The batch size limits records, not blocks looked at: with a batch of 4, one call passes all 50
  // sparse blocks, leaves the cursor at 50 and returns false because it found no record.
  sparse->GetFibContentMeta().AppendSparseArea(50, kBlock, metatest::digest(0));
  CExtFibFingerprintProvider holes(sparse, s.blocks);
  const auto sparseCalls = list_all(holes, 4);
  ASSERT_EQ(sparseCalls.size(), 1u);
  EXPECT_EQ(sparseCalls[0].cursor, 50u);
  EXPECT_FALSE(sparseCalls[0].result);
}

TEST_F(ExtFibFingerprintTest, ArchivedBlocksCarryNoVersionId) {
  auto record = s.dir->GetRoot()->CreateExtFib("a", identity_of("/a.img"));
  // For an archived block the compressedSize field carries the reference, here 77, instead of a
  // byte count, so a reader must look at the archived flag before using it as a size.
  record->GetFibContentMeta().AppendArchivedBlock(0, kBlock, 77, metatest::digest(5), nullptr);
  CExtFibFingerprintProvider provider(record, s.blocks);
  std::uint64_t cursor = provider.StartDataBlocksListing(5);
  std::vector<SDataBlockFingerprint> records;
  ASSERT_TRUE(provider.ListNextDataBlocks(cursor, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].archived, 1u);
  EXPECT_EQ(records[0].props.compressedSize, 77u) << "the archive reference";
  EXPECT_EQ(records[0].GetArchiveBlockVersionId(), "");
}

// A batch size of 0 would list nothing and never reach the end.
TEST_F(ExtFibFingerprintTest, ABatchSizeOfZeroIsRefused) {
  CExtFibFingerprintProvider provider(five_blocks(), s.blocks);
  const std::string refused = "Data blocks listing batch size must be at least 1. Requested: [0].";
  EXPECT_EQ(first_msg_of([&] { provider.StartDataBlocksListing(0); }), refused);
  // The refused start has set no batch size, so listing from a hand-made cursor is stopped by the
  // same check and gives the same text.
  std::uint64_t cursor = 0;
  std::vector<SDataBlockFingerprint> records;
  EXPECT_EQ(first_msg_of([&] { provider.ListNextDataBlocks(cursor, records); }), refused)
      << "a listing that was never started has no batch size";
}

TEST_F(ExtFibFingerprintTest, AFailureKeepsTheRecordsBeforeItAndTheCursorOnTheFailingBlock) {
  auto record = s.dir->GetRoot()->CreateExtFib("bad", identity_of("/b.img"));
  CFibContentMeta& content = record->GetFibContentMeta();
  content.AppendBlock(0, kBlock, metatest::digest(1), s.store_block(1, kBlock, 50), nullptr);
  // The legacy descriptor sits between two good blocks, so the test can tell a listing that stops
  // there from one that skips it and goes on to block 2.
  const std::uint64_t legacy = s.blocks->AppendLegacyDescriptor(0, SDigestBytes(metatest::digest(2).data(), 16));
  content.AppendBlock(1, kBlock, metatest::digest(2), legacy, nullptr);
  content.AppendBlock(2, kBlock, metatest::digest(3), s.store_block(3, kBlock, 50), nullptr);
  CExtFibFingerprintProvider provider(record, s.blocks);
  std::uint64_t cursor = provider.StartDataBlocksListing(10);
  std::vector<SDataBlockFingerprint> records;
  const std::string message = first_msg_of([&] { provider.ListNextDataBlocks(cursor, records); });
  EXPECT_THAT(message, testing::StartsWith("FIB: unsupported legacy data block format: ["));
  // The cursor has moved past block 0, whose record is kept, and stands on block 1. A caller that
  // catches the error can use the records it has and knows which block failed.
  EXPECT_EQ(cursor, 1u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address.fibBlockId, 0u);
}

TEST_F(ExtFibFingerprintTest, TheProviderOutlivesWhatMadeIt) {
  std::unique_ptr<CExtFibFingerprintProvider> provider;
  {
    // The test's own pointer to the record ends with this scope, before any listing starts, so the
    // provider must keep what it reads from alive by itself.
    auto record = five_blocks();
    provider = std::make_unique<CExtFibFingerprintProvider>(record, s.blocks);
  }
  const auto calls = list_all(*provider, 10);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].blocks.size(), 3u);
}

}  // namespace fibsummarytest

namespace fibsummarytest {

TEST(ItemFingerprintsTest, OnlyArchivedRecordsAskForTheirVersion) {
  std::vector<SDataBlockFingerprint> records(4);
  // The ids run from 10 to 13, and record 0 stays unarchived, so id 10 must be missing from the
  // list of questions.
  for (std::uint64_t i = 0; i < records.size(); ++i) records[i].address.fibBlockId = 10 + i;
  records[1].archived = 1;
  records[2].archived = 1;
  records[3].archived = 1;
  std::vector<std::uint64_t> asked;
  // The callback returns true when it has filled in a version and false when there is none. For
  // block 12 it returns false, and the record keeps its empty version without stopping the blocks
  // after it.
  SetArchiveBlockVersionIds(records, [&](std::uint64_t block, std::string& version) {
    asked.push_back(block);
    if (block == 12) return false;
    version = "v" + std::to_string(block);
    return true;
  });
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{11, 12, 13}));
  EXPECT_EQ(records[0].GetArchiveBlockVersionId(), "");
  EXPECT_EQ(records[1].GetArchiveBlockVersionId(), "v11");
  EXPECT_EQ(records[2].GetArchiveBlockVersionId(), "") << "the item keeps no version for it";
  EXPECT_EQ(records[3].GetArchiveBlockVersionId(), "v13");
  EXPECT_EQ(first_msg_of([&] {
              SetArchiveBlockVersionIds(records, [](std::uint64_t, std::string& version) {
                // One character above the limit of 1024. The callback itself succeeds, so the
                // error comes from storing the version in the first archived record.
                version.assign(1025, 'x');
                return true;
              });
            }),
            "Failed to set archive block version Id: length 1025 is more than maximum 1024");
}

}  // namespace fibsummarytest
