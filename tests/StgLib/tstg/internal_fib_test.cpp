/*
 * Checks how an internal FIB is read: single blocks through ReadBlockEx, and the whole layer
 * handed to a restore point as descriptors through ExportFileBase. One fixture opens a prepared
 * three-block image that refuses writes and compares with its known plain content; the other
 * builds a small storage with as many sparse blocks as a test needs, to which tests append
 * archived or reserved ones. The export tests use a restore point that records layers, batches and
 * completions. What that point already holds before the export, a final size or descriptors of
 * newer layers, decides which blocks the FIB may still fill in.
 */
#include "StgLib/stglib/tstg/internal_fib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/shared/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_block_info.h"
#include "StgLib/stglib/tstg/internal_fib_open.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/shared/test_restore_point.h"
#include "tests/StgLib/tstg/internal_fib_test_support.h"
#include "tests/support/exception_text.h"

namespace intfibtest {

using stglib::tstg::CFibBlockInfo;
using stglib::tstg::CIntFib;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::uint64_t kFixtureBlock = 65536;

// The plain bytes of a block, whatever compression the store keeps it in.
std::string plain_of(const io::block::fib_block_ref_t& block, std::uint64_t blockSize) {
  // Cloning through a compressor of type none expands the copy, while the block that was read
  // keeps its stored form. That lets plain, LZ4 and zlib blocks be compared in the same way.
  alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, blockSize);
  const io::block::data_block_ref_t copy = block->GetDataBlock().Clone(nullptr, &plain);
  const io::block::content_ref_t content = copy->GetContentRef();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// Returns the digest as a char vector, the form that GetDigest fills and InitSparse takes, so
// results can be compared directly.
std::vector<char> md5_of(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<char>(digest.begin(), digest.end());
}

std::vector<char> digest_of(const stglib::shared::SBlockRestoreDescriptor& descriptor) {
  std::vector<char> digest;
  descriptor.GetDigest(digest);
  return digest;
}

// The builder's storage (three stored blocks: plain, LZ4 and zlib, the last one short), opened
// in a file that refuses writes.
struct fixture_fib_t {
  // Copies the shared image into a vector of its own for each fixture, then opens the FIB from the
  // record found in that storage.
  fixture_fib_t()
      : internals(reopen_read_only(
            std::vector<std::uint8_t>(stginttest::fixture_image().begin(), stginttest::fixture_image().end()))),
        fib(stglib::tstg::OpenIntFib("folder", find_int_fib(*internals, "folder/DISK.img"), internals)) {}

  // Must be declared before the FIB: members are initialized in declaration order, and opening the
  // FIB already uses the storage.
  std::shared_ptr<stglib::tstg::CStgInternal> internals;
  std::shared_ptr<CIntFib> fib;
};

TEST(IntFibReadTest, BlocksOfTheBuilderStorageReadBackAsTheFileWas) {
  fixture_fib_t f;
  const std::string& plain = stginttest::fixture_plain();
  ASSERT_EQ(f.fib->GetFibSize(), plain.size());
  EXPECT_EQ(f.fib->GetSrcFileSize(), plain.size());
  EXPECT_EQ(f.fib->GetStdBlockSize(), kFixtureBlock);
  EXPECT_EQ(f.fib->GetClusterAlign(), 3);
  EXPECT_EQ(f.fib->GetDisplayName(), "DISK.img");
  for (std::uint64_t i = 0; i < 3; ++i) {
    const io::block::fib_block_ref_t block = f.fib->ReadBlockEx(i);
    const std::uint64_t offset = i * kFixtureBlock;
    // The last block is short, so its length is what remains of the file rather than the block
    // size.
    const std::uint64_t length = std::min<std::uint64_t>(kFixtureBlock, plain.size() - offset);
    EXPECT_EQ(block->GetIdentity(), io::block::block_identity_t(i, offset, length));
    EXPECT_EQ(plain_of(block, kFixtureBlock), plain.substr(offset, length)) << "block " << i;
  }
  // Both flags start at the opposite of what block 2 should report, so the checks fail if
  // GetBlockStat leaves either one untouched.
  bool exist = false;
  bool overwritten = true;
  f.fib->GetBlockStat(2, exist, overwritten);
  EXPECT_TRUE(exist);
  EXPECT_FALSE(overwritten);
  // Index 3 is one past the last block. GetBlockStat answers that it does not exist, whereas
  // ReadBlockEx throws for the same index.
  f.fib->GetBlockStat(3, exist, overwritten);
  EXPECT_FALSE(exist);
}

TEST(IntFibReadTest, ExportGivesEveryBlockItsStoredDescriptorAndRestoresTheFile) {
  fixture_fib_t f;
  const std::string& plain = stginttest::fixture_plain();
  // Starts with size 0 and not final, so the export has to grow the point to the FIB's size and
  // mark it final.
  auto point = std::make_shared<stgtest::test_restore_point_t>("DISK.img", 0, kFixtureBlock);
  f.fib->ExportFileBase(point, false);
  EXPECT_TRUE(point->IsFinal());
  EXPECT_EQ(point->GetFileSize(), plain.size());
  EXPECT_EQ(point->completions, 1);
  EXPECT_THAT(point->batches, ElementsAre(3u));
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto& descriptor = point->Descriptor(i);
    EXPECT_EQ(descriptor.GetKind(), stglib::shared::SBlockRestoreDescriptor::EDataBlock);
    EXPECT_EQ(descriptor.GetLayerIndex(), 0);
    // The descriptor's digest is that of the plain bytes, also for the blocks stored as LZ4 and
    // zlib.
    EXPECT_EQ(digest_of(descriptor),
              md5_of(plain.substr(i * kFixtureBlock,
                                  std::min<std::uint64_t>(kFixtureBlock, plain.size() - i * kFixtureBlock))));
  }
  EXPECT_EQ(point->Restore(), plain);
}

TEST(IntFibReadTest, ExportLeavesBlocksOfEarlierLayersAndStopsAtTheRestorePointsEnd) {
  fixture_fib_t f;
  // A newer layer gave block 1 already; the restore point is two blocks long and final.
  auto point = std::make_shared<stgtest::test_restore_point_t>("DISK.img", 2 * kFixtureBlock, kFixtureBlock);
  // Fixes the end at 131072 bytes, which puts the FIB's third block outside the restore point.
  point->UpdateFileSize(2 * kFixtureBlock, true);
  stglib::shared::SBlockRestoreDescriptor newer;
  // A sparse descriptor is easy to tell from the fixture's data blocks, so the last checks show
  // which layer supplied it.
  newer.InitSparse(kFixtureBlock, md5_of(std::string(kFixtureBlock, '\0')));
  point->SetBlockDescriptor(1, newer);
  f.fib->ExportFileBase(point, false);
  EXPECT_EQ(point->GetTotalBlocksNum(), 2u);
  // Of the FIB's three blocks, one lies past the end and one is already described, which leaves a
  // single descriptor to hand over.
  EXPECT_THAT(point->batches, ElementsAre(1u));
  EXPECT_FALSE(point->Descriptor(0).IsSparse());
  EXPECT_TRUE(point->Descriptor(1).IsSparse()) << "the newer layer's descriptor stays";
}

TEST(IntFibReadTest, AFullyInitialisedRestorePointStillGetsTheLayerAndTheCompletion) {
  fixture_fib_t f;
  auto point =
      std::make_shared<stgtest::test_restore_point_t>("DISK.img", stginttest::fixture_plain().size(), kFixtureBlock);
  stglib::shared::SBlockRestoreDescriptor sparse;
  sparse.InitSparse(kFixtureBlock, md5_of(std::string(kFixtureBlock, '\0')));
  // With a descriptor set for each block there is nothing left to hand over, so no batch is
  // expected, yet the layer must be registered and the completion reported once.
  for (std::uint64_t i = 0; i < 3; ++i) point->SetBlockDescriptor(i, sparse);
  f.fib->ExportFileBase(point, false);
  EXPECT_EQ(point->Layers().size(), 1u);
  EXPECT_TRUE(point->batches.empty());
  EXPECT_EQ(point->completions, 1);
}

TEST(IntFibReadTest, ReadFailuresNameTheBlockAndTheFib) {
  fixture_fib_t f;
  const std::vector<std::string> lines = stginttest::lines_of([&] { f.fib->ReadBlockEx(3); });
  // Makes sure the cause and the context are separate lines before the first and the last are
  // compared. The context names the FIB by its display name, without the folder.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Invalid FIB block ID: [3]. Total FIB blocks number: [3]");
  EXPECT_EQ(lines.back(), "tr:Failed to retrieve block. Block ID : [3]. FIB: [DISK.img].");
}

// A storage whose FIB "disk" holds `count` sparse blocks of 4 KiB, one archived block at `archivedAt`.
struct small_fib_t {
  // Opens the record for update and adds the sparse blocks in one call; archived or reserved
  // blocks are appended by the tests that need them.
  explicit small_fib_t(std::uint64_t count) : s(kSmallBlock) {
    fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, stglib::tstg::SFibRecordOptions());
    fib->AppendSparseArea(count, kSmallBlock);
  }

  static constexpr std::uint64_t kSmallBlock = 4096;
  // Declared before the FIB because opening it needs this storage's record and internals.
  storage_t s;
  std::shared_ptr<CIntFib> fib;
};

TEST(IntFibReadTest, DescriptorsGoOverInBatchesOfAtMost4001Pairs) {
  struct case_t {
    std::uint64_t blocks;
    std::vector<std::uint64_t> batches;
  };
  // The sizes lie around the limit of 4001: one below, exactly on it and one above, where 4002
  // blocks split into 4001 and 1. Checking the last descriptor shows that the final batch arrived
  // too.
  for (const case_t& c : {case_t{4000, {4000}}, case_t{4001, {4001}}, case_t{4002, {4001, 1}}}) {
    small_fib_t f(c.blocks);
    auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
    f.fib->ExportFileBase(point, false);
    EXPECT_EQ(point->batches, c.batches) << c.blocks << " blocks";
    EXPECT_TRUE(point->Descriptor(c.blocks - 1).IsSparse());
    EXPECT_EQ(point->GetFileSize(), c.blocks * small_fib_t::kSmallBlock);
  }
}

TEST(IntFibReadTest, ArchivedBlocksNeedAnArchiveReaderAndSparseOnesReadNothing) {
  small_fib_t f(1);
  CFibBlockInfo archived;
  archived.SetArchived(77);
  // The digest of "x" is a placeholder, since the content of this block is never read.
  archived.GetMetrics().Assign(io::block::digest_ref_t(md5_of("x").data(), 16), nullptr, small_fib_t::kSmallBlock);
  // Index 1 follows directly on the single sparse block at 0.
  f.fib->AppendArchBlock(1, archived);

  const io::block::fib_block_ref_t sparse = f.fib->ReadBlockEx(0);
  EXPECT_TRUE(sparse->IsSparse());
  EXPECT_EQ(sparse->GetIdentity().GetLength(), small_fib_t::kSmallBlock);
  const std::vector<std::string> lines = stginttest::lines_of([&] { f.fib->ReadBlockEx(1); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "There is no archive reader.");
  EXPECT_EQ(lines.back(), "tr:Failed to retrieve block. Block ID : [1]. FIB: [disk].");

  // The export succeeds without an archive reader, because it passes on the stored position and
  // length and reads no content.
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
  f.fib->ExportFileBase(point, false);
  ASSERT_TRUE(point->Descriptor(1).IsArchived());
  EXPECT_EQ(point->Descriptor(1).GetB(), 77u);
  EXPECT_EQ(point->Descriptor(1).GetA(), small_fib_t::kSmallBlock);
}

TEST(IntFibReadTest, AReservedBlockInABlobStopsTheExport) {
  small_fib_t f(2);
  CFibBlockInfo reserved;
  reserved.SetBlockInBlobReserved(5);
  reserved.GetMetrics().Assign(io::block::digest_ref_t(md5_of("y").data(), 16), nullptr, small_fib_t::kSmallBlock);
  // Appended behind the sparse blocks 0 and 1. The error names this index 2, not the 5 the
  // reservation was made with.
  f.fib->AppendArchBlock(2, reserved);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
  EXPECT_EQ(testsupport::first_msg_of([&] { f.fib->ExportFileBase(point, false); }),
            "Cannot export reserved block in blob: 2");
  EXPECT_EQ(point->Layers().size(), 1u) << "the layer added before the failure stays";
}

}  // namespace intfibtest
