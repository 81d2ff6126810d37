// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace intfibupdatetest {

using intfibtest::storage_t;
using stglib::tstg::CFibBlockInfo;
using stglib::tstg::CIntFib;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Drives an internal FIB opened for update through appends, replacements, tail cuts, archived
// descriptors and property changes, and checks what each step leaves in the storage. Helpers build
// data blocks with predictable content, so a test decides by the choice of seed whether a block
// deduplicates onto an earlier one. Most checks compare two views of the same state: the storage
// block id behind each FIB block, and the usage counter of each storage block. Dropping the last
// reference only queues a storage block, and its counter reaches zero at the next commit. Other
// tests count file writes or reopen the written bytes to tell a committed change from one held in
// memory.
constexpr std::uint64_t kBlock = 65536;

// Fills the string with a pattern that repeats every 13 bytes, starting at the seed itself. For
// seed 'a' the bytes run 'a', 'h', 'b', 'i' and so on, none above 'm'. Different seeds give a
// different first byte, hence different digests and no deduplication between them, while equal
// seed and size give an identical block.
std::string content_of(char seed, std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7) % 13);
  return out;
}

// A plain data block with its MD5 digest at FIB block `id`.
io::block::fib_block_ref_t data_block(std::uint64_t id, const std::string& bytes) {
  // The content buffer gets its own copy of the bytes, and the digest is taken over the same
  // bytes, so two blocks built from equal strings are duplicates whatever their FIB ids.
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  // The offset is counted in standard blocks, id 3 giving 196608, even when the data is shorter
  // than kBlock.
  return io::block::CreateFibBlock(
      id * kBlock, id,
      io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                    io::block::digest_ref_t(md5.data(), md5.size()), nullptr));
}

// The size can be set apart from the standard one, for a short last block or for a length that
// must be refused.
io::block::fib_block_ref_t sparse_block(std::uint64_t id, std::uint64_t size = kBlock) {
  return io::block::CreateSparseFibBlock(id * kBlock, id, size);
}

// Deduplication is on because the counter tests depend on equal content sharing one storage block,
// and compression is off to match the uncompressed blocks that data_block builds.
stglib::tstg::SFibRecordOptions dedup_options() {
  stglib::tstg::SFibRecordOptions options;
  options.Dedup = true;
  options.Compression = io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone);
  return options;
}

// The storage block id of every FIB block, -1 for one that is not stored.
std::vector<std::int64_t> storage_ids(CIntFib& fib) {
  std::vector<std::int64_t> out;
  CFibBlockInfo info;
  bool sparse = false;
  // The check doubles as the end test: it returns false for the first id past the last block, so
  // the result has one entry per FIB block. The sparse flag itself is not used, since IsStored
  // below already separates the cases.
  for (std::uint64_t i = 0; fib.TryCheckBlockIsSparse(i, sparse); ++i) {
    fib.GetBlockDescriptor(i, info);
    out.push_back(info.IsStored() ? static_cast<std::int64_t>(info.GetStorageBlockId()) : -1);
  }
  return out;
}

// A fresh storage with one FIB already opened for update, the starting point of most tests here.
struct update_t {
  update_t() { fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, dedup_options()); }

  // Must stay declared before fib: members are destroyed in reverse order, so the FIB is released
  // while the storage it works on still exists. The constructor body runs after this initializer
  // and can therefore use s.
  storage_t s{kBlock};
  std::shared_ptr<CIntFib> fib;
};

// Storage blocks A = 0, B = 1, C = 2; a counter of 1 on a queued block stays until the commit.
TEST(IntFibUpdateTest, UsageCountersFollowAppendsReplacementsDedupAndTailCuts) {
  // The counters are listed in the order A, B, C and change as references come and go; B is the
  // block that loses its last reference midway.
  update_t u;
  const std::string a = content_of('a', kBlock);
  const std::string b = content_of('b', kBlock);
  const std::string c = content_of('c', kBlock);
  u.fib->AppendBlock(data_block(0, a));
  u.fib->AppendBlock(data_block(1, b));
  u.fib->AppendBlock(data_block(2, a));  // deduplicated onto A
  u.fib->AppendBlock(data_block(3, c));
  u.fib->AppendBlock(sparse_block(4, 1000));
  // FIB blocks 0 and 2 share storage block 0, which explains the counter of 2 for A below. The
  // sparse block takes no storage id and touches no counter.
  EXPECT_THAT(storage_ids(*u.fib), ElementsAre(0, 1, 0, 2, -1));
  EXPECT_THAT(u.s.usages(), ElementsAre(2u, 1u, 1u));
  // The last block adds its own 1000 bytes and not a full standard block: 262144 + 1000 = 263144.
  EXPECT_EQ(u.fib->GetFibSize(), 4 * kBlock + 1000);

  u.fib->ReplaceBlock(data_block(1, c), true);  // B out, deduplicated onto C
  // C rises from 1 to 2. B has no reference left but still shows 1, and the deletion queue checked
  // next is what marks it as leaving.
  EXPECT_THAT(u.s.usages(), ElementsAre(2u, 1u, 2u));
  EXPECT_THAT(u.s.internals->GetMeta().GetBlocksStoreMeta()->GetDeletionQueue(), ElementsAre(1u));
  u.fib->ReplaceBlock(data_block(0, a), false);  // the same block again: up and down
  EXPECT_THAT(u.s.usages(), ElementsAre(2u, 1u, 2u));
  // Replacing data with a sparse block gives up the reference of FIB block 3, so C falls back from
  // 2 to 1 and is not queued, because FIB block 1 still uses it.
  u.fib->ReplaceBlock(sparse_block(3), true);
  EXPECT_THAT(storage_ids(*u.fib), ElementsAre(0, 2, 0, -1, -1));
  EXPECT_THAT(u.s.usages(), ElementsAre(2u, 1u, 1u));

  // The range 2 to 4 ends exactly at the last of the five blocks, as a tail cut must. Of the three
  // only FIB block 2 holds a reference, so A goes from 2 to 1.
  u.fib->DelTailBlocks(2, 3);
  EXPECT_THAT(storage_ids(*u.fib), ElementsAre(0, 2));
  EXPECT_EQ(u.fib->GetFibSize(), 2 * kBlock);
  EXPECT_THAT(u.s.usages(), ElementsAre(1u, 1u, 1u));

  u.fib->Flush();
  EXPECT_THAT(u.s.usages(), ElementsAre(1u, 0u, 1u)) << "the commit takes the queued block";

  // Gives up the two references still held, FIB block 0 on A and FIB block 1 on C. Each is the
  // last one for its storage block, so the meta flush that follows is needed to bring the counters
  // to zero.
  stglib::tstg::ReleaseIntFibBlocks(u.s.record, u.s.internals);
  u.s.internals->GetMeta().Flush(false, "test");
  EXPECT_THAT(u.s.usages(), ElementsAre(0u, 0u, 0u));
}

// Points FIB blocks at a storage block that already exists, using a descriptor read from another
// FIB block. The count of storage blocks must not move; only usage counters and the deletion queue
// do.
TEST(IntFibUpdateTest, ReplaceBlockRefMovesAReferenceWithoutWritingData) {
  update_t u;
  u.fib->AppendBlock(data_block(0, content_of('a', kBlock)));
  u.fib->AppendBlock(data_block(1, content_of('b', kBlock)));
  CFibBlockInfo first;
  u.fib->GetBlockDescriptor(0, first);
  const std::uint64_t before = u.s.storage_blocks();
  // FIB block 1 leaves B for A. B loses its last reference, so it is queued with its counter still
  // at 1, while A goes from 1 to 2.
  u.fib->ReplaceBlockRef(1, first, false);
  // Id 2 equals the number of blocks at this point, so the call extends the FIB by a third block
  // and raises A to 3.
  u.fib->ReplaceBlockRef(2, first, true);
  EXPECT_EQ(u.s.storage_blocks(), before);
  EXPECT_THAT(storage_ids(*u.fib), ElementsAre(0, 0, 0));
  EXPECT_THAT(u.s.usages(), ElementsAre(3u, 1u));
  EXPECT_THAT(u.s.internals->GetMeta().GetBlocksStoreMeta()->GetDeletionQueue(), ElementsAre(1u));
  EXPECT_EQ(testsupport::first_msg_of([&] { u.fib->ReplaceBlockRef(3, first, false); }),
            "Invalid FIB block ID: [3]. Total FIB blocks number: [3]");
  EXPECT_THAT(u.s.usages(), ElementsAre(3u, 1u)) << "no reference was taken for the refused replacement";
}

// The new content 'b' matches nothing stored, so a write made before the id check would show up as
// a second storage block.
TEST(IntFibUpdateTest, ReplacingBeyondTheEndWritesNothing) {
  update_t u;
  u.fib->AppendBlock(data_block(0, content_of('a', kBlock)));
  const std::vector<std::string> lines =
      stginttest::lines_of([&] { u.fib->ReplaceBlock(data_block(1, content_of('b', kBlock)), true); });
  // Stops the test here on an empty list, since front() and back() need at least one line.
  ASSERT_FALSE(lines.empty());
  // The lines run from the innermost failure outwards: the cause comes first, and the "tr:" line
  // of the outermost call comes last.
  EXPECT_EQ(lines.front(), "Invalid FIB block ID: [1]. Total FIB blocks number: [1]");
  EXPECT_EQ(lines.back(), "tr:Failed to replace FIB block. FIB index: [1]. FIB: [disk].");
  EXPECT_EQ(u.s.storage_blocks(), 1u);
}

// A cut is accepted when first plus count equals the number of blocks. Anything else must be
// refused before a single block is removed.
TEST(IntFibUpdateTest, TailCutsMustEndAtTheLastBlock) {
  struct case_t {
    std::uint64_t first;
    std::uint64_t count;
  };
  // With three blocks, {1, 1} stops short at 2 and {0, 4} runs over to 4. In the last case the sum
  // wraps in 64 bits: (2^64 - 1) + 4 gives 3, which equals the block count, so comparing the sum
  // alone would let it through.
  for (const case_t& c : {case_t{1, 1}, case_t{0, 4}, case_t{~std::uint64_t{0}, 4}}) {
    update_t u;
    // Three different seeds keep the blocks from deduplicating, which is why the ids checked below
    // are 0, 1 and 2.
    for (std::uint64_t i = 0; i < 3; ++i) u.fib->AppendBlock(data_block(i, content_of('a' + i, kBlock)));
    const std::vector<std::string> lines = stginttest::lines_of([&] { u.fib->DelTailBlocks(c.first, c.count); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "The number of indexed blocks [3] does not match to specified number of blocks to delete.");
    EXPECT_EQ(lines.back(), "tr:Failed to cut tail blocks of the internal FIB. FIB: [disk]. First block to delete: [" +
                                std::to_string(c.first) + "]. Number of blocks to delete: [" + std::to_string(c.count) +
                                "].");
    EXPECT_THAT(storage_ids(*u.fib), ElementsAre(0, 1, 2)) << "nothing was removed";
  }
  update_t empty;
  // Cutting nothing from a FIB without blocks meets the same rule, 0 + 0 = 0, and must not throw.
  empty.fib->DelTailBlocks(0, 0);
  EXPECT_EQ(empty.fib->GetFibSize(), 0u);
}

// Archived blocks are appended as bare descriptors, with no data written. One that claims a
// storage block is refused, while archived and sparse ones are taken.
TEST(IntFibUpdateTest, AppendArchBlockTakesOnlyDescriptorsWithoutStorageData) {
  update_t u;
  CFibBlockInfo stored;
  stored.SetStored(0);
  stored.GetMetrics().Assign(io::block::digest_ref_t(std::vector<char>(16, 'x').data(), 16), nullptr, kBlock);
  const std::vector<std::string> lines = stginttest::lines_of([&] { u.fib->AppendArchBlocks(0, {stored}); });
  EXPECT_THAT(lines, ElementsAre("Attempt to append data block as archived",
                                 "tr:Failed to append archived block. FIB index: [0]. FIB: [disk].",
                                 "tr:Failed to append archived blocks. First FIB block [0]. Count of blocks: [1]. FIB: "
                                 "[disk]"));
  // The copies keep the digest and length of the stored descriptor and change only its kind, so
  // the kind alone decides between refusal and acceptance.
  CFibBlockInfo archived = stored;
  archived.SetArchived(9);
  CFibBlockInfo sparse = stored;
  sparse.SetSparse();
  u.fib->AppendArchBlocks(0, {archived, sparse});
  // Neither accepted descriptor created a storage block.
  EXPECT_EQ(u.s.storage_blocks(), 0u);
  CFibBlockInfo read;
  u.fib->GetBlockDescriptor(0, read);
  EXPECT_TRUE(read.IsArchived());
  EXPECT_EQ(read.GetArchiveRef(), 9u);
  bool isSparse = false;
  EXPECT_TRUE(u.fib->TryCheckBlockIsSparse(1, isSparse));
  EXPECT_TRUE(isSparse);
  // The two accepted blocks have ids 0 and 1, so 2 is the first id that does not exist; the
  // refused call left no block behind.
  EXPECT_EQ(testsupport::first_msg_of([&] { u.fib->GetBlockDescriptor(2, read); }),
            "The block with the specified ID [2] does not exist in internal FIB [disk].");
}

// Follows the update mark through its whole life: set and written at opening, cleared by Complete,
// and absent from the file bytes afterwards.
TEST(IntFibUpdateTest, OpeningForUpdateCommitsTheMarkAndCompleteClearsIt) {
  storage_t s(kBlock);
  const int writesBefore = s.file->writes;
  auto fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, dedup_options());
  EXPECT_TRUE(s.record->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_GT(s.file->writes, writesBefore) << "the mark is committed at opening";
  fib->AppendBlock(data_block(0, content_of('a', 100)));
  bool exist = false;
  bool overwritten = false;
  fib->GetBlockStat(0, exist, overwritten);
  // Block 0 counts as overwritten while the update that wrote it is running, and Complete ends
  // that state.
  EXPECT_TRUE(overwritten);
  fib->Complete();
  EXPECT_FALSE(s.record->GetFibContentMeta().IsUpdateInProgress());
  fib->GetBlockStat(0, exist, overwritten);
  EXPECT_FALSE(overwritten);

  // Reading the file bytes into a second storage shows that Complete committed its changes and did
  // not just alter the record in memory.
  const auto reopened = intfibtest::reopen_read_only(s.file->bytes);
  const auto record = intfibtest::find_int_fib(*reopened, "folder/disk");
  EXPECT_FALSE(record->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), 100u);
}

TEST(IntFibUpdateTest, AnInterruptedUpdateIsReportedAndNotCommittedAgain) {
  storage_t s(kBlock);
  // The returned FIB is dropped at once without Complete, which leaves the mark set as an
  // interrupted update would.
  stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, dedup_options());
  const int writesBefore = s.file->writes;
  // Created after the first opening so that the captured text belongs to the second one.
  log_capture_t log;
  stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, dedup_options());
  // The mark is already in the file, so the second opening has nothing to commit and must not
  // write.
  EXPECT_EQ(s.file->writes, writesBefore);
  EXPECT_THAT(log.text(), HasSubstr("FIB update was not completed the last time is was opened. FIB name: [disk]"));
}

// With these flush settings the mark exists in the record only; the write count taken before
// opening must stay the same.
TEST(IntFibUpdateTest, TheTransactionalLogKindSetsTheMarkWithoutACommit) {
  storage_t s(kBlock);
  stglib::tstg::SFibRecordOptions options = dedup_options();
  options.FlushSettings =
      stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDbTransactionLogBackupMode, 0);
  const int writesBefore = s.file->writes;
  stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, options);
  EXPECT_TRUE(s.record->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_EQ(s.file->writes, writesBefore);
}

// No Flush or Complete stands between SetProps and the reopening, so the value can reach the file
// bytes only through a commit made by SetProps itself.
TEST(IntFibUpdateTest, SetPropsCommitsAtOnce) {
  update_t u;
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs("key", "value");
  u.fib->SetProps(props);
  const auto reopened = intfibtest::reopen_read_only(u.s.file->bytes);
  const auto record = intfibtest::find_int_fib(*reopened, "folder/disk");
  EXPECT_EQ(record->GetProperties()->GetMbs("key"), "value");
}

// The flush becomes due when more data blocks than the period have been appended since the last
// one. Here the period is 32, and the 33rd data block crosses it.
TEST(IntFibUpdateTest, TheBlocksPeriodAsksForAFlushThatTheFlushSatisfies) {
  storage_t s(4096);
  stglib::tstg::SFibRecordOptions options = dedup_options();
  options.FlushSettings = stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDataPeriodBlocks, 32);
  const auto fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, options);
  const auto block = [](std::uint64_t i) {
    // Content repeats every 20 blocks, so block 20 equals block 0 and later appends are
    // duplicates. They must still count towards the period, since 33 appends hold only 20 distinct
    // contents.
    const std::string bytes(4096, static_cast<char>('a' + i % 20));
    const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
    std::memcpy(content->GetData(), bytes.data(), bytes.size());
    const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
    return io::block::CreateFibBlock(i * 4096, i,
                                     io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                                                   io::block::digest_ref_t(md5.data(), 16), nullptr));
  };
  for (std::uint64_t i = 0; i < 32; ++i) fib->AppendBlock(block(i));
  // Takes FIB ids 32 to 34, which is why the next data block has id 35.
  fib->AppendSparseArea(3, 4096);
  EXPECT_FALSE(fib->IsFlushNeeded()) << "due after more than 32 blocks; sparse blocks do not count";
  fib->AppendBlock(block(35));
  EXPECT_TRUE(fib->IsFlushNeeded());
  fib->Flush();
  EXPECT_FALSE(fib->IsFlushNeeded());
}

// Two length checks: the declared block length must match its data, and no block may exceed the
// standard size, not even a sparse one that stores nothing.
TEST(IntFibUpdateTest, ABlockLongerThanTheStandardSizeOrItsDataIsRefused) {
  update_t u;
  const std::string bytes = content_of('a', 100);
  io::block::fib_block_ref_t block = data_block(0, bytes);
  // Overrides the length with 200 while the data block keeps its 100 bytes, a mismatch that
  // data_block cannot produce by itself.
  block->SetIdentity(io::block::block_identity_t(0, 0, 200));
  EXPECT_EQ(testsupport::first_msg_of([&] { u.fib->AppendBlock(block); }),
            "The FIB block length [200] differs from the size of its data block [100].");
  EXPECT_EQ(testsupport::first_msg_of([&] { u.fib->AppendBlock(sparse_block(0, kBlock + 1)); }),
            "Invalid FIB block length [65537]: the standard block size is [65536].");
  // Both refusals come before any change, so the store and the FIB are as empty as at the start.
  EXPECT_EQ(u.s.storage_blocks(), 0u);
  EXPECT_EQ(u.fib->GetFibSize(), 0u);
}

}  // namespace intfibupdatetest
