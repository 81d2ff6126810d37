// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/ext_fib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "io/block/data_block.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace extfibobjtest {

using namespace stglib::tstg;
using namespace extfibtest;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Exercises CExtFib, which keeps a replicated file and its metadata record in step while blocks
// are appended, replaced, cut and exported. The fixture builds a storage in memory and a record; a
// test then calls Begin(), which registers the file and creates the FIB, before it touches fib or
// File(). Appends reach the file at once, whereas replacements wait in a queue that reads consult
// first and that Flush, Complete or a size change writes out. After a change, tests compare the
// raw file bytes with the expected ones and then recompute digests to show that the record
// describes the same bytes.
constexpr std::uint64_t kBlock = 64 * 1024;
const std::string kPath = "/replica/disk.img";

// The offset is derived from the block number, so block 2 starts at 131072; tests that need a
// mismatch build their block by hand. The digest buffer passed in is empty, which leaves the
// digest to the code under test. A vector shorter than kBlock gives a short block, as used for a
// last block.
io::block::fib_block_ref_t data_block(std::uint64_t blockId, const std::vector<std::uint8_t>& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return io::block::CreateFibBlock(blockId * kBlock, blockId,
                                   io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                                                 pool::pooled_buffer_t(), nullptr));
}

// A sparse block is answered with zeros of its identity length, before its data block is touched.
// Other content is copied as it is, with no decompression, so the result equals the file bytes
// only for uncompressed blocks.
std::vector<std::uint8_t> bytes_of(const io::block::fib_block_ref_t& block) {
  if (block->IsSparse()) return std::vector<std::uint8_t>(block->GetIdentity().GetLength(), 0);
  const io::block::CContentBuf* content = block->GetDataBlock().GetContentBuf();
  return std::vector<std::uint8_t>(content->GetData(), content->GetData() + content->GetSize());
}

// Copies the digest out, because the reference points into the local info, which ends with this
// call.
std::vector<std::uint8_t> recorded_digest(CExtFibMeta& record, std::uint64_t id) {
  CFibBlockInfo info;
  record.GetFibContentMeta().GetBlock(info, id);
  const pool::pooled_buffer_t& d = info.GetMetrics().GetDigestRef();
  return std::vector<std::uint8_t>(d.data(), d.data() + d.size());
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Record and file agree: the same size, and every descriptor the digest of the file's bytes.
void expect_record_matches_file(CExtFibMeta& record, const std::vector<std::uint8_t>& bytes) {
  CFibContentMeta& content = record.GetFibContentMeta();
  ASSERT_EQ(content.GetFibSize(), bytes.size());
  // Rounds up so that a short last block counts: 132072 bytes give (132072 + 65535) / 65536 = 3
  // blocks. A failed ASSERT here leaves only this helper, and the calling test goes on.
  ASSERT_EQ(content.GetBlocksCount(), (bytes.size() + kBlock - 1) / kBlock);
  // The length is capped at what remains of the file. With 132072 bytes, block 2 is hashed over
  // 1000 bytes, not 65536, since its digest covers only the bytes it has.
  for (std::uint64_t i = 0; i < content.GetBlocksCount(); ++i)
    EXPECT_EQ(recorded_digest(record, i), md5(bytes, i * kBlock, std::min(kBlock, bytes.size() - i * kBlock)))
        << "block " << i;
}

// The FIB is not created in SetUp: each test calls Begin() itself, and until then fib is null and
// the factory has no file to return.
class ExtFibTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    storage = std::make_unique<ext_storage_t>(kBlock);
    record = storage->Record("disk.img", kPath);
  }
  // Releases in reverse order of creation: the FIB was given the record and the storage internals,
  // so it goes first, and the base class tears its context down only after all three are gone.
  void TearDown() override {
    fib.reset();
    record.reset();
    storage.reset();
    stgtest::fresh_context_test_t::TearDown();
  }

  // An empty replicated file under an update.
  void Begin() {
    // Registered under the same identity that SetUp gave the record, so File() later finds the
    // very object the FIB writes to.
    auto file = storage->fs->Add(identity_of(kPath), {});
    // Marks the record as being updated before the FIB exists; the mark stays until Complete()
    // clears it.
    record->GetFibContentMeta().SetUpdateInProgress();
    record->SetState(2);
    fib = std::make_shared<CExtFib>(SExtFibObjects{file, record, storage->internals});
  }
  // Looks the file up on each call, and needs Begin() first: the factory returns null for an
  // unknown path, and this dereferences it.
  fault_ext_file_t& File() { return *storage->fs->Get(identity_of(kPath)); }
  // Gives access to the concrete class for the queue length; a cast to a reference throws
  // std::bad_cast if fib held another type.
  CExtFib& Ext() { return dynamic_cast<CExtFib&>(*fib); }

  std::unique_ptr<ext_storage_t> storage;
  std::shared_ptr<CExtFibMeta> record;
  std::shared_ptr<IFib> fib;
};

TEST_F(ExtFibTest, AppendedBlocksLandInTheFileAtTheirOffsetsAndReadBack) {
  Begin();
  const auto a = pattern(kBlock, 1);
  const auto c = pattern(1000, 3);
  fib->AppendBlock(data_block(0, a));
  // The arguments are offset, block number and length. The sparse block sits between two data
  // blocks, so a wrong offset for it would shift the 1000 bytes that follow.
  fib->AppendBlock(io::block::CreateSparseFibBlock(kBlock, 1, kBlock));
  fib->AppendBlock(data_block(2, c));
  const auto expected = concat({a, std::vector<std::uint8_t>(kBlock, 0), c});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
  expect_record_matches_file(*record, expected);
  EXPECT_EQ(fib->GetFibSize(), 2 * kBlock + 1000);
  bool sparse = false;
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(1, sparse));
  EXPECT_TRUE(sparse);
  // Blocks 0 to 2 exist, so number 3 yields false as "no answer", which is distinct from a block
  // that exists and is not sparse.
  EXPECT_FALSE(fib->TryCheckBlockIsSparse(3, sparse));

  const io::block::fib_block_ref_t read = fib->ReadBlockEx(2);
  EXPECT_EQ(read->GetIdentity().GetOffset(), 2 * kBlock);
  EXPECT_EQ(read->GetDataBlock().GetCompression(), io::block::kCompressionNone);
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(read), c));
  EXPECT_TRUE(fib->ReadBlockEx(1)->IsSparse());
  // The bound is exclusive: with a total of 3, the number 3 is already invalid.
  EXPECT_EQ(first_msg_of([&] { fib->ReadBlockEx(3); }), "Invalid FIB block ID: [3]. Total FIB blocks number: [3]");
  EXPECT_EQ(fib->GetCompressionSpec().GetType(), io::block::kCompressionNone);
  EXPECT_TRUE(fib->GetCompressionSpec().IsExact());
}

TEST_F(ExtFibTest, ABlockWhoseOffsetOrLengthDoesNotFitItsNumberIsRefusedBeforeTheFileChanges) {
  Begin();
  fib->AppendBlock(data_block(0, pattern(kBlock, 1)));
  const auto before = File().bytes;
  // Takes offset and number separately, unlike data_block, so that the two can contradict each
  // other.
  const auto misplaced = [](std::uint64_t offset, std::uint64_t blockId, std::uint64_t size) {
    io::block::content_ref_t content = io::block::AllocContentBuf(size);
    std::memset(content->GetData(), 7, size);
    return io::block::CreateFibBlock(offset, blockId, content);
  };
  // A number and an offset that disagree would put bytes where no read of that block looks.
  EXPECT_THAT(what_of([&] { fib->AppendBlock(misplaced(100, 1, 1000)); }),
              HasSubstr("The offset [100] of FIB block [1] is not [65536]."));
  // Block 0 exists and the length is right, so the offset alone causes the refusal, even with
  // flush allowed.
  EXPECT_THAT(what_of([&] { fib->ReplaceBlock(misplaced(100, 0, kBlock), true); }),
              HasSubstr("The offset [100] of FIB block [0] is not [0]."));
  EXPECT_THAT(what_of([&] { fib->AppendBlock(misplaced(kBlock, 1, 2 * kBlock)); }),
              HasSubstr("Invalid FIB block length [131072]: the standard block size is [65536]."));
  // A refused replacement must not stay queued, or a later flush would write it.
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u);
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, before));
  expect_record_matches_file(*record, before);
}

TEST_F(ExtFibTest, ABlockTheFileNoLongerHoldsWholeIsAReadFailureNamingFileOffsetAndCounts) {
  Begin();
  fib->AppendBlock(data_block(0, pattern(kBlock, 1)));
  fib->AppendBlock(data_block(1, pattern(kBlock, 2)));
  // Leaves 65636 bytes: block 1 starts at 65536 and needs 65536 bytes, but only 100 remain. The
  // record still claims the full block.
  File().bytes.resize(kBlock + 100);
  // The full text holds both the cause, with offset and byte counts, and the outer message, with
  // block number and FIB name, so both are looked for in one string.
  const std::string text = what_of([&] { fib->ReadBlockEx(1); });
  EXPECT_THAT(text, HasSubstr("Short read of the replicated file [absPath://0x00000000=/replica/disk.img;]. Offset: "
                              "[65536]. Requested bytes: [65536]. Available bytes: [100]."));
  EXPECT_THAT(text, HasSubstr("Failed to read block from the external FIB. Block ID: [1]. FIB: [disk.img]"));
}

TEST_F(ExtFibTest, ARecordedSizeAboveTheBlockSizeIsRefusedBeforeAnyRead) {
  Begin();
  // The file really holds 196608 bytes, so reading the claimed 131072 would succeed. The refusal
  // can therefore come only from the check of the recorded size.
  File().bytes = pattern(3 * kBlock, 1);
  // A damaged record: an inner block claiming more than a block.
  record->GetFibContentMeta().AppendBlock(0, 2 * kBlock, SDigestBytes(md5(File().bytes, 0, 4)), 0, nullptr);
  EXPECT_EQ(first_msg_of([&] { fib->ReadBlockEx(0); }),
            "The recorded size [131072] of the block exceeds the standard block size [65536].");
  // Zero reads show that the size is checked before the file is accessed.
  EXPECT_EQ(File().reads, 0u);
}

TEST_F(ExtFibTest, ArchivedBlocksAreRefused) {
  Begin();
  record->GetFibContentMeta().AppendArchivedBlock(0, kBlock, 5, SDigestBytes(md5(pattern(4, 1), 0, 4)), nullptr);
  // first_msg_of yields the underlying cause alone, while what_of below also shows the message
  // wrapped around it.
  EXPECT_EQ(first_msg_of([&] { fib->ReadBlockEx(0); }), "Block is archived. Block ID: [0].");
  EXPECT_THAT(what_of([&] { fib->ReadBlockEx(0); }),
              HasSubstr("Failed to read block from the external FIB. Block ID: [0]. FIB: [disk.img]"));
  EXPECT_EQ(first_msg_of([&] { fib->AppendArchBlocks(0, {}); }),
            "Attempt to append archived blocks to external FIB [disk.img]");
  auto point = std::make_shared<stgtest::test_restore_point_t>("x", kBlock, kBlock);
  // There is no expectation on a result: the call passes by returning without an exception,
  // although the record holds an archived block.
  fib->ReplaceArchBlocksByGroundBlocks(point);
}

TEST_F(ExtFibTest, SparseAreasGrowFileAndRecordTogether) {
  Begin();
  // The arguments are a block count and the size of a block. A count of 0 is accepted and must not
  // cause a write.
  fib->AppendSparseArea(0, kBlock);
  EXPECT_EQ(File().writes, 0u);
  fib->AppendSparseArea(3, kBlock);
  EXPECT_EQ(File().bytes.size(), 3 * kBlock);
  EXPECT_EQ(fib->GetFibSize(), 3 * kBlock);
  expect_record_matches_file(*record, File().bytes);
}

TEST_F(ExtFibTest, AShortSparseTailLandsAtItsBlocksPlaceAndLeavesEarlierBytesAlone) {
  Begin();
  const auto a = pattern(kBlock, 1);
  fib->AppendBlock(data_block(0, a));
  // The area starts after the existing block, at 65536, and is 1000 bytes long, so the file ends
  // at 66536. Placing it by its own short size instead would put it at 1000, inside block 0.
  fib->AppendSparseArea(1, 1000);
  const auto expected = concat({a, std::vector<std::uint8_t>(1000, 0)});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
  expect_record_matches_file(*record, expected);
  // The size of a sparse block is bound by the same limit as that of a data block, and the refusal
  // leaves the file as it was.
  EXPECT_THAT(what_of([&] { fib->AppendSparseArea(1, 2 * kBlock); }),
              HasSubstr("Invalid FIB block length [131072]: the standard block size is [65536]."));
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
}

TEST_F(ExtFibTest, TailCutChecksTheRangeFirstThenCutsRecordAndFile) {
  Begin();
  for (std::uint64_t i = 0; i < 4; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  // The range has to end exactly at the last block. Starting at 1 with 2 blocks it ends at 3 of 4,
  // which would leave a hole before block 3, so nothing is cut.
  EXPECT_EQ(first_msg_of([&] { fib->DelTailBlocks(1, 2); }),
            "The area specified for processing partially located outside the indexed FIB area. Number of indexed FIB "
            "blocks: [4].");
  EXPECT_EQ(fib->GetFibSize(), 4 * kBlock);
  // Makes the file one block longer than the record says, to see whether a cut of nothing still
  // trims the excess.
  File().bytes.resize(5 * kBlock);
  fib->DelTailBlocks(4, 0);
  EXPECT_EQ(File().bytes.size(), 4 * kBlock) << "a count of 0 still fits the file to the FIB";
  fib->DelTailBlocks(2, 2);
  EXPECT_EQ(fib->GetFibSize(), 2 * kBlock);
  EXPECT_EQ(File().bytes.size(), 2 * kBlock);
}

TEST_F(ExtFibTest, ReplacementsWaitInTheQueueUntilFlush) {
  Begin();
  for (std::uint64_t i = 0; i < 3; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  const auto before = File().bytes;
  // Remembered so that the test can prove that queueing alone adds no write to the file.
  const std::uint64_t writes = File().writes;

  // Block 1 already holds these bytes, so the replacement would change nothing and never enters
  // the queue.
  fib->ReplaceBlock(data_block(1, pattern(kBlock, 1)), false);
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u) << "identical content is dropped";

  fib->ReplaceBlock(data_block(1, pattern(kBlock, 10)), false);
  const auto second = pattern(kBlock, 11);
  fib->ReplaceBlock(data_block(1, second), false);
  // Two replacements of the same block leave one entry, the later one, so the flush writes only
  // the final content.
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 1u);
  EXPECT_EQ(File().writes, writes);
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, before));
  // The file still has the old bytes here, so the read must be served from the queue.
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(fib->ReadBlockEx(1)), second))
      << "the queued block is what the FIB holds";
  bool exist = false;
  bool changed = false;
  fib->GetBlockStat(1, exist, changed);
  EXPECT_TRUE(exist && changed);

  fib->Flush();
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u);
  const auto expected = concat({pattern(kBlock, 0), second, pattern(kBlock, 2)});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
  expect_record_matches_file(*record, expected);
  std::list<std::uint64_t> pending;
  // Lists the blocks whose change is not yet committed; a flush has to leave this empty as well as
  // the queue.
  record->GetFibContentMeta().GetPendingCommitBlocks(pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(fib->ReadBlockEx(1)), second)) << "read from the file now";
}

TEST_F(ExtFibTest, AReplacementBackToTheRecordedContentDropsTheQueuedOne) {
  Begin();
  for (std::uint64_t i = 0; i < 2; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  const auto before = File().bytes;
  fib->ReplaceBlock(data_block(1, pattern(kBlock, 10)), false);
  ASSERT_EQ(Ext().GetPendingReplacesCount(), 1u);
  // The block went back to what the record and the file hold: the earlier change must not win.
  fib->ReplaceBlock(data_block(1, pattern(kBlock, 1)), false);
  // Dropping only the new, identical block would leave pattern 10 queued, and the next flush would
  // bring back content that the caller had already undone.
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u);
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(fib->ReadBlockEx(1)), pattern(kBlock, 1)));
  fib->Flush();
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, before));
  expect_record_matches_file(*record, before);
}

TEST_F(ExtFibTest, AReplacementQueuedForACutBlockDoesNotOverwriteTheBlockAppendedInItsPlace) {
  Begin();
  for (std::uint64_t i = 0; i < 2; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  fib->ReplaceBlock(data_block(1, pattern(kBlock, 10)), false);
  ASSERT_EQ(Ext().GetPendingReplacesCount(), 1u);
  // Removes block 1 while its replacement is still queued. The number is then reused by the append
  // below, so a stale entry would look valid for the new block.
  fib->DelTailBlocks(1, 1);
  const auto appended = pattern(kBlock, 20);
  fib->AppendBlock(data_block(1, appended));
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(fib->ReadBlockEx(1)), appended));
  // Had the old entry survived the cut and the append, this flush would write pattern 10 over the
  // appended bytes.
  fib->Flush();
  const auto expected = concat({pattern(kBlock, 0), appended});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
  expect_record_matches_file(*record, expected);
}

TEST_F(ExtFibTest, ASizeChangeCommitsAtOnceOrFailsWhenFlushIsNotAllowed) {
  Begin();
  fib->AppendBlock(data_block(0, pattern(kBlock, 0)));
  fib->AppendBlock(data_block(1, pattern(500, 1)));
  const auto longer = pattern(800, 2);
  // The recorded length of block 1 is 500, so 800 bytes need a flush, while another block of 500
  // bytes can wait in the queue.
  EXPECT_FALSE(fib->CanReplaceWithoutFlush(data_block(1, longer)));
  EXPECT_TRUE(fib->CanReplaceWithoutFlush(data_block(1, pattern(500, 9))));
  EXPECT_EQ(first_msg_of([&] { fib->ReplaceBlock(data_block(1, longer), false); }),
            "Size of the block [1] changed from [500] to [800] but the flush option is disabled.");
  // The exception does not undo the queueing: the 800-byte block remains until a later replacement
  // of the same block takes its place.
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 1u) << "the entry stays queued";
  // Queued for another block, to show that the size change below commits the whole queue and not
  // just its own block.
  fib->ReplaceBlock(data_block(0, pattern(kBlock, 5)), false);

  const auto shorter = pattern(300, 3);
  // Replaces the queued 800-byte entry and commits. The file shrinks from 66036 to 65836 bytes,
  // that is 65536 + 300.
  fib->ReplaceBlock(data_block(1, shorter), true);
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u) << "the whole queue was committed";
  const auto expected = concat({pattern(kBlock, 5), shorter});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected)) << "the file is resized to the new FIB size";
  expect_record_matches_file(*record, expected);
}

TEST_F(ExtFibTest, SparseReplacementsWriteZerosAndFitTheFileToANewLastBlock) {
  Begin();
  fib->AppendBlock(data_block(0, pattern(kBlock, 0)));
  fib->AppendBlock(data_block(1, pattern(kBlock, 1)));
  fib->AppendBlock(data_block(2, pattern(900, 2)));
  fib->ReplaceBlock(io::block::CreateSparseFibBlock(kBlock, 1, kBlock), false);
  // The length changes from 900 to 400, so this one needs the flush option, and the commit takes
  // the queued block 1 with it. The file ends at 131472 bytes.
  fib->ReplaceBlock(io::block::CreateSparseFibBlock(2 * kBlock, 2, 400), true);
  EXPECT_EQ(Ext().GetPendingReplacesCount(), 0u);
  const auto expected = concat({pattern(kBlock, 0), std::vector<std::uint8_t>(kBlock + 400, 0)});
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, expected));
  expect_record_matches_file(*record, expected);
  bool sparse = false;
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(1, sparse));
  EXPECT_TRUE(sparse);
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(2, sparse));
  EXPECT_TRUE(sparse);
}

TEST_F(ExtFibTest, AReplacementOfADeletedBlockIsDroppedWithAWarning) {
  Begin();
  for (std::uint64_t i = 0; i < 3; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  fib->ReplaceBlock(data_block(2, pattern(kBlock, 7)), false);
  // Created before the cut, so that the warning is caught whether the cut or the flush writes it.
  log_capture_t log;
  fib->DelTailBlocks(2, 1);
  fib->Flush();
  EXPECT_THAT(log.text(), HasSubstr("There is update for block [2]. The specified block was already deleted."));
  EXPECT_EQ(File().bytes, concat({pattern(kBlock, 0), pattern(kBlock, 1)}));
}

TEST_F(ExtFibTest, FlushIsAskedForAtTwentyQueuedReplacements) {
  Begin();
  for (std::uint64_t i = 0; i < 20; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  // Starts the count from an empty queue, so that just the replacements below lead to the
  // threshold.
  fib->Flush();
  // The seeds differ from those appended, so no replacement is dropped as identical and 19 entries
  // are queued.
  for (std::uint64_t i = 0; i < 19; ++i) fib->ReplaceBlock(data_block(i, pattern(kBlock, 100 + i)), false);
  // The metadata store can ask for a flush on its own account. With 19 entries the FIB must add no
  // request of its own, so its answer has to equal that of the store.
  EXPECT_EQ(fib->IsFlushNeeded(), storage->internals->GetMeta().GetMetaStore()->IsFlushNeeded());
  fib->ReplaceBlock(data_block(19, pattern(kBlock, 200)), false);
  EXPECT_TRUE(fib->IsFlushNeeded());
}

TEST_F(ExtFibTest, ExportReadsStraightFromTheReplicatedFile) {
  Begin();
  const auto a = pattern(kBlock, 1);
  const auto c = pattern(777, 3);
  fib->AppendBlock(data_block(0, a));
  fib->AppendSparseArea(1, kBlock);
  fib->AppendBlock(data_block(2, c));
  // Ends the update before the export, so that the queue is committed and the file alone is the
  // source.
  fib->Complete();

  auto point = std::make_shared<stgtest::test_restore_point_t>("disk.img", 0, kBlock);
  fib->ExportFileBase(point, false);
  EXPECT_EQ(point->GetFileSize(), 2 * kBlock + 777);
  EXPECT_EQ(point->completions, 1);
  EXPECT_TRUE(point->Descriptor(1).IsSparse());
  const auto& location = point->Descriptor(2).GetLocation();
  // The location is the block's place in the replicated file itself, 2 * 65536 = 131072. Nothing
  // is compressed there, so all three sizes are the same 777 bytes.
  EXPECT_EQ(location.storageOffset, 2 * kBlock);
  EXPECT_EQ(location.uncompressedSize, 777u);
  EXPECT_EQ(location.compressedSize, 777u);
  EXPECT_EQ(location.allocatedSize, 777u);
  EXPECT_EQ(location.compression, 0xFF);
  // Rebuilds the content from the exported descriptors, which checks that they lead to the right
  // bytes and not merely that their fields look right.
  const auto restored = point->Restore();
  const auto expected = concat({a, std::vector<std::uint8_t>(kBlock, 0), c});
  EXPECT_TRUE(testsupport::same_bytes(std::vector<std::uint8_t>(restored.begin(), restored.end()), expected));
}

TEST_F(ExtFibTest, ExportRefusesAnArchivedEntryInsteadOfServingFileBytesForIt) {
  Begin();
  // Gives the file a full block, so that a read at this place would succeed and return wrong
  // content without any error.
  File().bytes = pattern(kBlock, 1);
  // A damaged record: the file's bytes are not the archived block's content.
  record->GetFibContentMeta().AppendArchivedBlock(0, kBlock, 5, SDigestBytes(md5(pattern(kBlock, 2), 0, kBlock)),
                                                  nullptr);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk.img", 0, kBlock);
  EXPECT_EQ(first_msg_of([&] { fib->ExportFileBase(point, false); }), "Block is archived. Block ID: [0].");
  // The export must not report completion after it has refused a block.
  EXPECT_EQ(point->completions, 0);
}

TEST_F(ExtFibTest, ExportLeavesBlocksOfUpperLayersAndStopsAtThePointsTotal) {
  Begin();
  for (std::uint64_t i = 0; i < 3; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk.img", 2 * kBlock, kBlock);
  point->UpdateFileSize(2 * kBlock, true);  // an upper layer fixed the size
  stglib::shared::SBlockRestoreDescriptor upper;
  upper.InitSparse(kBlock, std::vector<char>(16, 0));
  // Block 0 of this FIB is real data, so finding it still sparse after the export proves that the
  // descriptor already set was not overwritten.
  point->SetBlockDescriptor(0, upper);
  fib->ExportFileBase(point, false);
  EXPECT_TRUE(point->Descriptor(0).IsSparse()) << "kept";
  EXPECT_FALSE(point->Descriptor(1).IsSparse());
  // The FIB has 3 blocks but the point is fixed at 131072 bytes, so block 2 is left out and the
  // total does not grow.
  EXPECT_EQ(point->GetTotalBlocksNum(), 2u);
}

TEST_F(ExtFibTest, CompleteCommitsTheQueueAndClearsTheUpdateMark) {
  Begin();
  fib->AppendBlock(data_block(0, pattern(kBlock, 0)));
  // Left in the queue on purpose: Complete() has to write it before the update ends, or the change
  // would be lost.
  fib->ReplaceBlock(data_block(0, pattern(kBlock, 1)), false);
  EXPECT_TRUE(record->GetFibContentMeta().IsUpdateInProgress());
  fib->Complete();
  EXPECT_FALSE(record->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_TRUE(testsupport::same_bytes(File().bytes, pattern(kBlock, 1)));
}

TEST_F(ExtFibTest, UpdateFailureIsPassedToTheFileAndItsOwnFailureIsOnlyLogged) {
  Begin();
  File().throwOnUpdateFailed = true;
  // The file throws from its own handler here, so the test passes only if that exception does not
  // leave the call. The counter then shows that the file was really told.
  fib->OnUpdateFail(nullptr);
  EXPECT_EQ(File().updateFailures, 1u);
}

TEST_F(ExtFibTest, PropertiesAreStoredAndCommitted) {
  Begin();
  auto props = std::make_shared<cnt::CPropsDictionary>();
  log_capture_t log;
  fib->SetProps(props);
  EXPECT_THAT(log.text(), HasSubstr("Update of the internal fib properties ('disk.img')"));
  // Checks only that properties are present after the call, not what they contain.
  EXPECT_TRUE(fib->GetProps());
}

}  // namespace extfibobjtest
