// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/int_fib_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "io/digest/digests_array.h"
#include "logging/progress.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace intfibtest {

using stglib::tstg::CFibBlockInfo;
using stglib::tstg::CIntFib;
using testing::ElementsAre;
using testing::HasSubstr;

// Has to match the block size in the builder's image; the first test checks it against
// GetStdBlockSize.
constexpr std::uint64_t kFixtureBlock = 65536;

// The plain bytes of a block, whatever compression the store keeps it in.
std::string plain_of(const io::block::fib_block_ref_t& block, std::uint64_t blockSize) {
  alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, blockSize);
  const io::block::data_block_ref_t copy = block->GetDataBlock().Clone(nullptr, &plain);
  const io::block::content_ref_t content = copy->GetContentRef();
  // Copies the bytes into the string, so the result does not depend on the cloned block, which
  // goes away on return.
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

std::vector<char> md5_of(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<char>(digest.begin(), digest.end());
}

// Turns the out parameter of GetDigest into a return value, so a digest can be compared within one
// expression.
std::vector<char> digest_of(const stglib::shared::SBlockRestoreDescriptor& descriptor) {
  std::vector<char> digest;
  descriptor.GetDigest(digest);
  return digest;
}

// The builder's storage (three stored blocks: plain, LZ4 and zlib, the last one short), opened
// in a file that refuses writes.
struct fixture_fib_t {
  fixture_fib_t()
      : internals(reopen_read_only(
            std::vector<std::uint8_t>(stginttest::fixture_image().begin(), stginttest::fixture_image().end()))),
        fib(stglib::tstg::OpenIntFib("folder", find_int_fib(*internals, "folder/DISK.img"), internals)) {}

  // Has to stay declared before fib: members are initialised in declaration order, and the
  // initialiser of fib reads internals.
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
    // The last block is cut to what remains of the file, so its expected identity and content are
    // shorter than a full block.
    const std::uint64_t length = std::min<std::uint64_t>(kFixtureBlock, plain.size() - offset);
    EXPECT_EQ(block->GetIdentity(), io::block::block_identity_t(i, offset, length));
    EXPECT_EQ(plain_of(block, kFixtureBlock), plain.substr(offset, length)) << "block " << i;
  }
  bool exist = false;
  // Both flags start with the opposite of the expected answer for block 2, so a call that left
  // them unset would fail the test.
  bool overwritten = true;
  f.fib->GetBlockStat(2, exist, overwritten);
  EXPECT_TRUE(exist);
  EXPECT_FALSE(overwritten);
  // Index 3 is one past the last block. Here it is answered with "does not exist", whereas
  // ReadBlockEx throws for the same index.
  f.fib->GetBlockStat(3, exist, overwritten);
  EXPECT_FALSE(exist);
}

TEST(IntFibReadTest, ExportGivesEveryBlockItsStoredDescriptorAndRestoresTheFile) {
  fixture_fib_t f;
  const std::string& plain = stginttest::fixture_plain();
  // With an initial size of 0 the point has no length of its own; the export must set the file
  // size and mark it final.
  auto point = std::make_shared<stgtest::test_restore_point_t>("DISK.img", 0, kFixtureBlock);
  f.fib->ExportFileBase(point, false);
  EXPECT_TRUE(point->IsFinal());
  EXPECT_EQ(point->GetFileSize(), plain.size());
  EXPECT_EQ(point->completions, 1);
  // All three descriptors arrive in a single call, since they are far below the batch limit tested
  // further down.
  EXPECT_THAT(point->batches, ElementsAre(3u));
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto& descriptor = point->Descriptor(i);
    EXPECT_EQ(descriptor.GetKind(), stglib::shared::SBlockRestoreDescriptor::EDataBlock);
    // The point had no layers before, so the exported FIB becomes layer 0 and its descriptors
    // refer to that index.
    EXPECT_EQ(descriptor.GetLayerIndex(), 0);
    EXPECT_EQ(digest_of(descriptor),
              md5_of(plain.substr(i * kFixtureBlock,
                                  std::min<std::uint64_t>(kFixtureBlock, plain.size() - i * kFixtureBlock))));
  }
  // Restoring reads the blocks back through the layer, which checks that the descriptors lead to
  // the right data and not just that their fields look right.
  EXPECT_TRUE(testsupport::same_bytes(point->Restore(), plain));
}

TEST(IntFibReadTest, ExportLeavesBlocksOfEarlierLayersAndStopsAtTheRestorePointsEnd) {
  fixture_fib_t f;
  // A newer layer gave block 1 already; the restore point is two blocks long and final.
  auto point = std::make_shared<stgtest::test_restore_point_t>("DISK.img", 2 * kFixtureBlock, kFixtureBlock);
  // Fixes the end at 131072 bytes before the export, so the FIB's third block lies outside the
  // point and must not extend it.
  point->UpdateFileSize(2 * kFixtureBlock, true);
  stglib::shared::SBlockRestoreDescriptor newer;
  newer.InitSparse(kFixtureBlock, md5_of(std::string(kFixtureBlock, '\0')));
  point->SetBlockDescriptor(1, newer);
  f.fib->ExportFileBase(point, false);
  EXPECT_EQ(point->GetTotalBlocksNum(), 2u);
  // Of three FIB blocks one is handed over: block 1 already has a descriptor and block 2 is past
  // the end.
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
  // Fills all three slots beforehand, so the export finds no block left to describe.
  for (std::uint64_t i = 0; i < 3; ++i) point->SetBlockDescriptor(i, sparse);
  f.fib->ExportFileBase(point, false);
  // The layer and the completion call do not depend on there being descriptors to add, so a caller
  // waiting for completion still gets it.
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u);
  EXPECT_TRUE(point->batches.empty());
  EXPECT_EQ(point->completions, 1);
}

TEST(IntFibReadTest, ReadFailuresNameTheBlockAndTheFib) {
  fixture_fib_t f;
  // Valid indexes are 0 to 2. The message lines run from the cause, at the front, to the outermost
  // context, at the back.
  const std::vector<std::string> lines = stginttest::lines_of([&] { f.fib->ReadBlockEx(3); });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Invalid FIB block ID: [3]. Total FIB blocks number: [3]");
  EXPECT_EQ(lines.back(), "tr:Failed to retrieve block. Block ID : [3]. FIB: [DISK.img].");
}

// A storage whose FIB "disk" holds `count` sparse blocks of 4 KiB, one archived block at `archivedAt`.
// Its update is under way, so its exports are forced, as those of a layer under another one are.
struct small_fib_t {
  // Opens the FIB for update and never completes it. A test that needs another kind of block
  // appends it afterwards, at index `count`, the next free one.
  explicit small_fib_t(std::uint64_t count) : s(kSmallBlock) {
    fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, stglib::tstg::SFibRecordOptions());
    fib->AppendSparseArea(count, kSmallBlock);
  }

  static constexpr std::uint64_t kSmallBlock = 4096;
  // Declared before fib so that it is destroyed after it, as the FIB was opened on this storage's
  // record and internals.
  storage_t s;
  std::shared_ptr<CIntFib> fib;
};

// Until its update completes, a FIB that a synthetic run rewrites in place holds blocks of two
// points: it is exported only under another layer (forced), never as the point itself.
TEST(IntFibReadTest, AFibWhoseUpdateIsUnderWayIsExportedOnlyForced) {
  // The constructor leaves the update open, which is the state under test; the three sparse blocks
  // give the forced export something to hand over.
  small_fib_t f(3);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
  EXPECT_THAT(testsupport::first_msg_of([&] { f.fib->ExportFileBase(point, false); }),
              testing::StartsWith("The backup of the item was not completed: the backup run that updated it broke off"));
  EXPECT_EQ(point->GetRestoreLayersNum(), 0u) << "refused before anything is added";
  // Reuses the refused point: the layer count of 1 and the single completion also show that the
  // first attempt left nothing behind.
  f.fib->ExportFileBase(point, true);
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u);
  EXPECT_EQ(point->completions, 1);
}

TEST(IntFibReadTest, DescriptorsGoOverInBatchesOfAtMost4001Pairs) {
  struct case_t {
    std::uint64_t blocks;
    std::vector<std::uint64_t> batches;
  };
  // Covers both sides of the limit: 4001 blocks still fit in one batch, while 4002 split into 4001
  // and a second batch of 1.
  for (const case_t& c : {case_t{4000, {4000}}, case_t{4001, {4001}}, case_t{4002, {4001, 1}}}) {
    small_fib_t f(c.blocks);
    auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
    f.fib->ExportFileBase(point, true);
    EXPECT_EQ(point->batches, c.batches) << c.blocks << " blocks";
    // With 4002 blocks, index 4001 is the sole entry of the second batch, so this fails if the
    // remainder after a full batch is dropped.
    EXPECT_TRUE(point->Descriptor(c.blocks - 1).IsSparse());
    EXPECT_EQ(point->GetFileSize(), c.blocks * small_fib_t::kSmallBlock);
  }
}

TEST(IntFibReadTest, ArchivedBlocksNeedAnArchiveReaderAndSparseOnesReadNothing) {
  // storage_t is built without an archive source here, so reading an archived block has nowhere to
  // go.
  small_fib_t f(1);
  CFibBlockInfo archived;
  archived.SetArchived(77);
  // The vector from md5_of is a temporary that lives until the end of this statement, which covers
  // the Assign call. 16 is the length of an MD5 digest in bytes.
  archived.GetMetrics().Assign(io::block::digest_ref_t(md5_of("x").data(), 16), nullptr, small_fib_t::kSmallBlock);
  // Index 1 follows directly after the one sparse block that the constructor appended as block 0.
  f.fib->AppendArchBlock(1, archived);

  const io::block::fib_block_ref_t sparse = f.fib->ReadBlockEx(0);
  EXPECT_TRUE(sparse->IsSparse());
  EXPECT_EQ(sparse->GetIdentity().GetLength(), small_fib_t::kSmallBlock);
  const std::vector<std::string> lines = stginttest::lines_of([&] { f.fib->ReadBlockEx(1); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "There is no archive reader.");
  EXPECT_EQ(lines.back(), "tr:Failed to retrieve block. Block ID : [1]. FIB: [disk].");

  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
  // Exporting passes on the descriptor without reading the block, so it works even though
  // ReadBlockEx(1) has just failed for want of a reader.
  f.fib->ExportFileBase(point, true);
  ASSERT_TRUE(point->Descriptor(1).IsArchived());
  // The value given to SetArchived comes back as B and the block's size as A.
  EXPECT_EQ(point->Descriptor(1).GetB(), 77u);
  EXPECT_EQ(point->Descriptor(1).GetA(), small_fib_t::kSmallBlock);
}

TEST(IntFibReadTest, AReservedBlockInABlobStopsTheExport) {
  small_fib_t f(2);
  CFibBlockInfo reserved;
  reserved.SetBlockInBlobReserved(5);
  reserved.GetMetrics().Assign(io::block::digest_ref_t(md5_of("y").data(), 16), nullptr, small_fib_t::kSmallBlock);
  // Two sparse blocks precede it, so the reserved block is index 2, and that index, not the 5 set
  // above, appears in the message.
  f.fib->AppendArchBlock(2, reserved);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, small_fib_t::kSmallBlock);
  EXPECT_EQ(testsupport::first_msg_of([&] { f.fib->ExportFileBase(point, true); }),
            "Cannot export reserved block in blob: 2");
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u) << "the layer added before the failure stays";
}

// An archive whose block reader records its calls and answers with plain blocks of the asked size.
struct recording_archive_t : stglib::shared::IArchBackupReaderSource,
                             stglib::shared::IArchBackupReader,
                             stglib::shared::IArchBlockReader,
                             std::enable_shared_from_this<recording_archive_t> {
  std::shared_ptr<stglib::shared::IArchBackupReader> CreateArchBackupReader(const std::string&, const std::string&,
                                                                            std::uint64_t) override {
    // The aliasing constructor shares ownership with the whole object but points to its reader
    // base, so the archive lives as long as any reader handed out. The object must itself be held
    // by a shared_ptr, or shared_from_this throws.
    return std::shared_ptr<stglib::shared::IArchBackupReader>(shared_from_this(), this);
  }
  std::shared_ptr<stglib::shared::IArchBlockReader> CreateArchBlockReader(const std::string& itemText,
                                                                          const std::string& itemName,
                                                                          std::uint64_t blockSize) override {
    // One entry per reader created, which lets a test tell a reused reader from a new one for each
    // block.
    created.push_back(itemText + "|" + itemName + "|" + std::to_string(blockSize));
    return std::shared_ptr<stglib::shared::IArchBlockReader>(shared_from_this(), this);
  }
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                            const pool::pooled_buffer_t&, const std::shared_ptr<crypto::CKeySetId>&,
                                            std::uint32_t mode, const std::string& blockVersion) override {
    // Fields are joined by '|' in parameter order. The buffer and the key set are left out, so
    // tests cannot check them through this record.
    reads.push_back(std::to_string(blockIndex) + "|" + std::to_string(blockSize) + "|" + std::to_string(storedSize) +
                    "|" + std::to_string(mode) + "|" + blockVersion);
    // Answers with answerExtra bytes more than asked; buffer, fill and declared size all use the
    // same sum, so the block is consistent in itself.
    const io::block::content_ref_t content = io::block::AllocContentBuf(blockSize + answerExtra);
    std::memset(content->GetData(), 'z', blockSize + answerExtra);
    return io::block::CDataBlock::Create(blockSize + answerExtra, io::block::kCompressionNone, content,
                                         io::block::digest_ref_t(), nullptr);
  }
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const pool::pooled_buffer_t&,
                                                   const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t) override {
    // Throws so that a test fails visibly if the FIB takes this path for a plain archived block.
    throw std::runtime_error("not used");
  }

  std::vector<std::string> created;
  std::vector<std::string> reads;
  // Zero gives answers of the requested size; a test raises it to provoke the size mismatch error.
  std::uint32_t answerExtra = 0;
};

// Builds the metrics from a digest and a size alone. The size may be below the FIB's block size,
// as for a short last block.
CFibBlockInfo archived_info(std::uint32_t archiveRef, std::uint64_t size, const std::vector<char>& digest) {
  CFibBlockInfo info;
  info.SetArchived(archiveRef);
  info.GetMetrics().Assign(io::block::digest_ref_t(digest.data(), digest.size()), nullptr, size);
  return info;
}

TEST(IntFibReadTest, ArchivedBlocksComeFromTheArchiveWithTheirVersionText) {
  auto archive = std::make_shared<recording_archive_t>();
  storage_t s(4096, archive);
  stglib::tstg::SFibRecordOptions options;
  options.DelayLoad = true;
  const auto fib = stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, options);
  EXPECT_TRUE(archive->created.empty()) << "the archive is asked only when an archived block is read";
  fib->AppendArchBlock(0, archived_info(70, 4096, md5_of("a")));
  // A block of 100 bytes in a FIB with 4096-byte blocks: its offset is still 1 * 4096, while its
  // length and the size asked of the archive are 100.
  fib->AppendArchBlock(1, archived_info(71, 100, md5_of("b")));
  // Block 0 gets no version, so its entry in the read log ends with an empty last field.
  s.record->SetBlockVersion(1, "v-1");
  EXPECT_EQ(fib->ReadBlockEx(1)->GetIdentity(), io::block::block_identity_t(1, 4096, 100));
  fib->ReadBlockEx(0);
  // Two blocks were read but one reader was created, so the first read creates it and the next one
  // reuses it. The log keeps the order of reading, block 1 before block 0.
  EXPECT_THAT(archive->created, ElementsAre("folder|disk|4096"));
  EXPECT_THAT(archive->reads, ElementsAre("1|100|71|2|v-1", "0|4096|70|2|"));

  // The archive now returns 100 + 1 = 101 bytes for block 1, which no longer agrees with the size
  // in the FIB's own record.
  archive->answerExtra = 1;
  const std::vector<std::string> lines = stginttest::lines_of([&] { fib->ReadBlockEx(1); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "The directory blocks size [100] and the block size in datastore [101] are different.");
}

TEST(IntFibReadTest, GroundingReplacesArchivedDescriptorsOfEqualDigestsOnly) {
  storage_t s(4096);
  const auto fib =
      stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, stglib::tstg::SFibRecordOptions());
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::string& bytes = i == 0 ? a : b;
    const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
    std::memcpy(content->GetData(), bytes.data(), bytes.size());
    // The byte offset comes before the block index in this call; swapping them would still
    // compile, as both are integers.
    fib->AppendBlock(io::block::CreateFibBlock(
        i * 4096, i,
        io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                      io::block::digest_ref_t(md5_of(bytes).data(), 16), nullptr)));
  }
  fib->AppendSparseArea(1, 4096);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 3 * 4096, 4096);
  stglib::shared::SBlockRestoreDescriptor archived;
  // Carries the digest of the FIB's block 0, so this is the descriptor that can be replaced.
  archived.InitArchived(0, 0, 4096, 5, md5_of(a), nullptr, "");
  point->SetBlockDescriptor(0, archived);
  // The FIB has a stored block at this index too, but its digest is that of b, so it must not
  // stand in for the archived one.
  archived.InitArchived(0, 1, 4096, 6, md5_of("other"), nullptr, "");
  point->SetBlockDescriptor(1, archived);
  // The digest is that of 4096 zero bytes, the content of the FIB's sparse block 2, so differing
  // content is not what keeps this one archived.
  archived.InitArchived(0, 2, 4096, 7, md5_of(std::string(4096, '\0')), nullptr, "");
  point->SetBlockDescriptor(2, archived);

  fib->ReplaceArchBlocksByGroundBlocks(point);
  EXPECT_THAT(point->batches, ElementsAre(1u));
  // An assertion that stops the test: the layer index and the read below make sense only for a
  // data block.
  ASSERT_EQ(point->Descriptor(0).GetKind(), stglib::shared::SBlockRestoreDescriptor::EDataBlock);
  EXPECT_EQ(point->Descriptor(0).GetLayerIndex(), 0);
  EXPECT_EQ(plain_of(point->ReadBlock(0, 0), 4096), a);
  EXPECT_TRUE(point->Descriptor(1).IsArchived()) << "another digest";
  EXPECT_TRUE(point->Descriptor(2).IsArchived()) << "a sparse block of the FIB does not ground";
}

TEST(IntFibReadTest, FingerprintsListTheStoredBlocks) {
  storage_t s(4096);
  const auto fib =
      stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, stglib::tstg::SFibRecordOptions());
  // Takes index 0 so that the listing has a block to leave out; the data block after it is the one
  // expected record.
  fib->AppendSparseArea(1, 4096);
  const std::string bytes(4096, 'q');
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  fib->AppendBlock(io::block::CreateFibBlock(
      4096, 1,
      io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                    io::block::digest_ref_t(md5_of(bytes).data(), 16), nullptr)));
  const auto provider = fib->GetFingerprintsFL();
  std::uint64_t cursor = provider->StartDataBlocksListing(10);
  std::vector<stglib::shared::SDataBlockFingerprint> records;
  provider->ListNextDataBlocks(cursor, records);
  ASSERT_EQ(records.size(), 1u);
  // The second call with the same cursor variable returns false, which is how a caller learns that
  // the listing has ended.
  EXPECT_FALSE(provider->ListNextDataBlocks(cursor, records));
}

// Counts what is reported through Advance. The other overrides are empty, so data reported as
// delivered does not change the number.
struct counting_progress_t : progress::progress_base_t {
  void Advance(std::uint64_t count) override { steps += count; }
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
  std::uint64_t steps = 0;
};

TEST(IntFibReadTest, ACompactedCopyGetsTheMissingStoredBlocksFromTheSource) {
  storage_t s(4096);
  const std::string bytes(4096, 'k');
  {
    const auto fib =
        stglib::tstg::OpenIntFibForUpdate("folder", s.record, s.internals, stglib::tstg::SFibRecordOptions());
    // Both blocks hold the same bytes, so the store keeps them once and the FIB refers to that
    // storage block twice.
    for (std::uint64_t i = 0; i < 2; ++i) {
      const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
      std::memcpy(content->GetData(), bytes.data(), bytes.size());
      fib->AppendBlock(io::block::CreateFibBlock(
          i * 4096, i,
          io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                        io::block::digest_ref_t(md5_of(bytes).data(), 16), nullptr)));
    }
    // Adds a block without stored data: it counts among the three processed blocks in the log but
    // gives nothing to copy.
    fib->AppendSparseArea(1, 4096);
    fib->Complete();
  }
  // The copy's descriptors name storage blocks 0 and 1, whose data the copy's store does not have.
  auto file = std::make_shared<stginttest::fault_stg_file_t>();
  stglib::tstg::CAllocPos pos;
  const auto format = stglib::tstg::CStgFormat::Create(
      *stglib::tstg::CStgFormatRW::Format(file, pos, true, "md5", 4096, 3, 12, util::guid_t()));
  // Carries over the metadata and not the block data. The same pos goes through Format first, so
  // the allocations of the two steps follow one another in the file.
  const auto meta = stglib::tstg::CMeta::Compact(format, file, pos, s.internals->GetMetaPtr(), true);
  const auto copyInternals =
      std::make_shared<stglib::tstg::CStgInternal>(format, meta, stginttest::layer_of(file), nullptr, nullptr, nullptr);
  const auto copy = stglib::tstg::OpenIntFib("folder", find_int_fib(*copyInternals, "folder/disk"), copyInternals);
  const auto source = stglib::tstg::OpenIntFib("folder", s.record, s.internals);
  // Makes sure the block is really absent at the start; otherwise the copy below could do nothing
  // and the later read would still succeed.
  EXPECT_FALSE(copy->GetBlocksStore()->IsBlockAllocated(0));

  auto progress = std::make_shared<counting_progress_t>();
  log_capture_t log;
  copy->CopyBlocksToBlockStore(source, progress, false);
  EXPECT_EQ(progress->steps, 1u) << "both FIB blocks share one deduplicated storage block";
  EXPECT_THAT(log.text(), HasSubstr("[3] internal FIB's blocks were processed. [1] blocks were copied."));
  // Reads FIB block 1 although a single storage block was copied, so the second reference must
  // resolve to it as well.
  EXPECT_TRUE(testsupport::same_bytes(plain_of(copy->ReadBlockEx(1), 4096), bytes));
  // The progress object keeps adding up over both runs, so a total still at 1 means that the
  // second run found the block present and skipped it.
  copy->CopyBlocksToBlockStore(source, progress, false);
  EXPECT_EQ(progress->steps, 1u) << "nothing is copied twice";
}

}  // namespace intfibtest
