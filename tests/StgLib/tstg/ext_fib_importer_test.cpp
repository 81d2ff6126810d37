// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/ext_fib_importer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "core/io/mem_stream.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace extfibimportertest {

using namespace stglib::tstg;
using extfibtest::md5;
using extfibtest::pattern;
using testing::HasSubstr;
using testsupport::first_msg_of;

// Several expected messages below spell out sizes derived from this value, so changing it means
// changing them too: 131072 is two blocks, 65537 is one block plus a byte, 32768 is half a block
// and 98304 is a block and a half.
constexpr std::uint64_t kBlock = 64 * 1024;
const std::string kPath = "/replica/disk.img";

// Plain copy of one block descriptor, so a test can keep the values from before an operation and
// compare them afterwards.
struct described_t {
  bool sparse;
  std::uint64_t size;
  std::uint64_t storageId;
  std::vector<std::uint8_t> digest;
};

// The digest is reached through a reference into the local `info`, so its bytes are copied into
// the result before `info` goes out of scope.
described_t describe(CExtFibMeta& record, std::uint64_t id) {
  CFibBlockInfo info;
  record.GetFibContentMeta().GetBlock(info, id);
  const pool::pooled_buffer_t& d = info.GetMetrics().GetDigestRef();
  return {info.IsSparse(), info.GetMetrics().GetLength(), info.GetStorageBlockId(),
          std::vector<std::uint8_t>(d.data(), d.data() + d.size())};
}

// Every descriptor names its block's size and the digest of the file's bytes there; an all-zero
// block is sparse, any other stored under its own index.
void expect_matches_file(CExtFibMeta& record, const std::vector<std::uint8_t>& bytes) {
  // The ASSERT macros need a void function and leave this helper alone on failure; the calling
  // test carries on with its next line.
  CFibContentMeta& content = record.GetFibContentMeta();
  ASSERT_EQ(content.GetFibSize(), bytes.size());
  // Rounds up so that a partial last block counts: 3 * 65536 + 500 bytes give 4 blocks.
  ASSERT_EQ(content.GetBlocksCount(), (bytes.size() + kBlock - 1) / kBlock);
  for (std::uint64_t i = 0; i < content.GetBlocksCount(); ++i) {
    // Full size except for the last block, which gets what remains; in the 3 * 65536 + 500 byte
    // file, block 3 has size 500. The digest and the zero check below use the same length.
    const std::uint64_t size = std::min(kBlock, bytes.size() - i * kBlock);
    const described_t d = describe(record, i);
    EXPECT_EQ(d.size, size) << "block " << i;
    EXPECT_EQ(d.digest, md5(bytes, i * kBlock, size)) << "block " << i;
    const bool zero = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(i * kBlock),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(i * kBlock + size),
                                  [](std::uint8_t b) { return b == 0; });
    EXPECT_EQ(d.sparse, zero) << "block " << i;
    // The storage index is compared for stored blocks alone; a sparse block's value is left open
    // here.
    if (!zero) {
      EXPECT_EQ(d.storageId, i) << "block " << i;
    }
  }
}

// Holds one external storage with 64 KiB blocks and one record bound to `kPath`. A test puts a
// file under the same path into `storage->fs` and lets the importer bring the record in line with
// it.
class ExtFibImporterTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    storage = std::make_unique<extfibtest::ext_storage_t>(kBlock);
    record = storage->Record("disk.img", kPath);
  }
  // Runs in the reverse order of SetUp: the record came from the storage, so it is released first,
  // and the base context goes last.
  void TearDown() override {
    record.reset();
    storage.reset();
    stgtest::fresh_context_test_t::TearDown();
  }

  // A file of `size` patterned bytes, indexed into the record.
  std::shared_ptr<extfibtest::fault_ext_file_t> Indexed(std::uint64_t size) {
    // The fixed seed 1 matters: tests that grow the file build `pattern(larger, 1)`, whose start
    // equals the bytes indexed here, so the blocks that are not read again still match.
    auto file = storage->fs->Add(extfibtest::identity_of(kPath), pattern(size, 1));
    IndexExtFibFile(record, file, storage->internals, nullptr);
    return file;
  }

  std::unique_ptr<extfibtest::ext_storage_t> storage;
  std::shared_ptr<CExtFibMeta> record;
};

// Four blocks cover three cases at once: ordinary full blocks 0 and 2, the zeroed block 1, and a
// 500-byte tail in block 3.
TEST_F(ExtFibImporterTest, IndexingDigestsEveryBlockAndMakesAllZeroBlocksSparse) {
  auto bytes = pattern(3 * kBlock + 500, 4);
  std::fill(bytes.begin() + kBlock, bytes.begin() + 2 * kBlock, 0);
  auto file = storage->fs->Add(extfibtest::identity_of(kPath), bytes);
  // Set by hand first, so that finding the mark cleared at the end shows that indexing did it.
  record->GetFibContentMeta().SetUpdateInProgress();
  IndexExtFibFile(record, file, storage->internals, nullptr);
  expect_matches_file(*record, bytes);
  EXPECT_TRUE(describe(*record, 1).sparse);
  EXPECT_FALSE(record->GetFibContentMeta().IsUpdateInProgress()) << "indexing clears the update mark";
}

TEST_F(ExtFibImporterTest, GrownFileRereadsThePartialBlockAndAppendsTheRest) {
  for (const bool castAsZero : {false, true}) {
    SCOPED_TRACE(castAsZero);
    // Replaces the storage and record for this pass. Without it the second pass would start from
    // the four-block record left by the first, and there would be no growth to sync.
    SetUp();
    // Two and a half blocks, so the record starts with three descriptors, the last covering 32768
    // bytes.
    auto file = Indexed(2 * kBlock + kBlock / 2);
    auto bytes = pattern(4 * kBlock, 1);
    // Changes the file behind the record's back, as an outside writer would; the record still
    // describes two and a half blocks until the sync.
    file->bytes = bytes;
    // The initial indexing has already read from the file, so the checks below use the difference
    // from this count.
    const std::uint64_t readsBefore = file->reads;
    SyncExtFibWithFile(record, file, storage->internals, castAsZero);
    CFibContentMeta& content = record->GetFibContentMeta();
    EXPECT_EQ(content.GetFibSize(), 4 * kBlock);
    ASSERT_EQ(content.GetBlocksCount(), 4u);
    EXPECT_EQ(describe(*record, 2).size, kBlock) << "the partial block was read again at full size";
    EXPECT_EQ(describe(*record, 2).digest, md5(bytes, 2 * kBlock, kBlock));
    const described_t last = describe(*record, 3);
    // The last block holds patterned bytes in the file, yet with `castAsZero` it is recorded as
    // sparse with the digest of 65536 zero bytes. Block 2 is still read, because its first half
    // was already indexed as real data.
    if (castAsZero) {
      EXPECT_TRUE(last.sparse);
      EXPECT_EQ(last.digest, md5(std::vector<std::uint8_t>(kBlock), 0, kBlock));
      EXPECT_EQ(file->reads - readsBefore, 1u) << "only block 2 is read";
    } else {
      expect_matches_file(*record, bytes);
      // One read for block 2, which grew from half to full size, and one for the new block 3.
      // Blocks 0 and 1 keep their descriptors unread.
      EXPECT_EQ(file->reads - readsBefore, 2u);
    }
  }
}

TEST_F(ExtFibImporterTest, ShrunkFileDropsTheTailAndRereadsTheNewPartialBlock) {
  auto file = Indexed(4 * kBlock);
  // The new end falls inside block 2: block 3 must vanish, and the digest of block 2 must now
  // cover its first 32768 bytes instead of the whole block.
  file->bytes.resize(2 * kBlock + kBlock / 2);
  SyncExtFibWithFile(record, file, storage->internals, false);
  expect_matches_file(*record, file->bytes);
}

// The sync decides by size alone. The flipped byte lies in block 1, so the unchanged digest of
// that block shows that its content was not looked at.
TEST_F(ExtFibImporterTest, EqualSizesChangeNothing) {
  auto file = Indexed(2 * kBlock);
  const auto before = describe(*record, 1);
  file->bytes[kBlock + 3] ^= 0xFF;  // same size: not read again
  // Must exist before the sync, since the message is written during that call.
  log_capture_t log;
  SyncExtFibWithFile(record, file, storage->internals, false);
  EXPECT_THAT(log.text(), HasSubstr("Sizes of the external FIB and replicated file are the same: [131072]"));
  EXPECT_EQ(describe(*record, 1).digest, before.digest);
}

TEST_F(ExtFibImporterTest, IndexBlockConfirmsAnUnchangedBlockAndRefusesABlockNotConnected) {
  auto file = Indexed(2 * kBlock);
  CFibContentMeta& content = record->GetFibContentMeta();
  // Puts the block into the pending list by hand, so that the empty list further down has
  // something to prove.
  content.MarkBlockPendingCommit(1);
  CExtFibImporter importer(record, storage->internals);
  // The file still holds the bytes that were indexed, so the digest agrees and the block merely
  // leaves the pending list.
  importer.IndexBlock(file, 1);
  std::list<std::uint64_t> pending;
  content.GetPendingCommitBlocks(pending);
  EXPECT_TRUE(pending.empty()) << "the unchanged block is only marked committed";

  // The file now reaches past block 3, so the refusal cannot come from a short file. With blocks 0
  // and 1 indexed, accepting id 3 would leave block 2 without a descriptor.
  file->bytes.resize(5 * kBlock);
  EXPECT_EQ(first_msg_of([&] { importer.IndexBlock(file, 3); }),
            "Specified file block is not connected to the indexed FIB area. Number of indexed blocks: [2].");
  // The cause and the block number are at different levels of the error: the first message gives
  // the cause, the full text also names the block.
  EXPECT_THAT(testsupport::what_of([&] { importer.IndexBlock(file, 3); }),
              HasSubstr("Failed to index file block [3]."));
}

TEST_F(ExtFibImporterTest, PartImportChecksAlignmentAndWritesDescriptorsByTheRule) {
  // Two elements of 16 bytes, the length of an MD5 digest. No file is added in this test; the
  // descriptors are built from digests alone.
  auto digests = std::make_shared<digest::digests_array_t>(16, 2);
  const auto data = pattern(kBlock, 9);
  const auto dataDigest = md5(data, 0, kBlock);
  // Taken over half a block because the second block of the part is 32768 bytes long. Sparse
  // blocks are recognised by the digest of that many zeros, and the digest of a full zero block
  // would not match.
  const auto zeroDigest = md5(std::vector<std::uint8_t>(kBlock / 2), 0, kBlock / 2);
  digests->SetElement(0, dataDigest.data(), 16);
  digests->SetElement(1, zeroDigest.data(), 16);
  CExtFibImporter importer(record, storage->internals);
  EXPECT_EQ(first_msg_of([&] { importer.ImportPart(kBlock + 1, kBlock, digests); }),
            "Metadata part is not block-aligned. Part offset: [65537]");
  // 98304 bytes make block 0 full and block 1 a half-block tail, which is allowed because the part
  // ends where the FIB ends.
  importer.ImportPart(0, kBlock + kBlock / 2, digests);
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), kBlock + kBlock / 2);
  const described_t first = describe(*record, 0);
  EXPECT_FALSE(first.sparse);
  EXPECT_EQ(first.storageId, 0u);
  EXPECT_EQ(first.digest, dataDigest);
  EXPECT_TRUE(describe(*record, 1).sparse);

  // The tail at the FIB's end is accepted; an unaligned tail inside it is not.
  importer.ImportPart(0, kBlock + kBlock / 2, digests);
  EXPECT_TRUE(describe(*record, 1).sparse);
  // This part stops at 32768, inside block 0 of a FIB of 98304 bytes, so its tail would describe a
  // fraction of an existing block.
  EXPECT_EQ(first_msg_of([&] { importer.ImportPart(0, kBlock / 2, digests); }),
            "Metadata part is not block-aligned. Part tail: [32768], FIB size: [98304]");
  importer.Complete();
  EXPECT_FALSE(record->GetFibContentMeta().IsUpdateInProgress());
}

TEST_F(ExtFibImporterTest, DigestImportAppendsFromTheCurrentEndByBlockNumber) {
  auto digests = std::make_shared<digest::digests_array_t>(16, 3);
  const auto zero = md5(std::vector<std::uint8_t>(kBlock), 0, kBlock);
  // A digest of 100 bytes also serves for the full block 0. The import has no data to check it
  // against; what counts is that it differs from the zero digest of that block size.
  const auto data = md5(pattern(100, 3), 0, 100);
  digests->SetElement(0, data.data(), 16);
  digests->SetElement(1, zero.data(), 16);
  digests->SetElement(2, data.data(), 16);
  record->GetFibContentMeta().SetUpdateInProgress();
  // 131172 bytes need three descriptors: two full blocks and a 100-byte tail, using elements 0, 1
  // and 2.
  ImportExtFibDigests(record, 2 * kBlock + 100, digests, storage->internals);
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), 2 * kBlock + 100);
  EXPECT_FALSE(describe(*record, 0).sparse);
  EXPECT_TRUE(describe(*record, 1).sparse);
  EXPECT_EQ(describe(*record, 2).size, 100u);
  EXPECT_FALSE(record->GetFibContentMeta().IsUpdateInProgress());
  // Growing to four blocks needs element 3, but the array ends at 2. The array is indexed by
  // absolute block number, not by position after the current end.
  EXPECT_THAT(first_msg_of([&] { ImportExtFibDigests(record, 4 * kBlock, digests, storage->internals); }),
              HasSubstr("element index is out of array's range"));
}

// The range is checked against the file size before any read. From offset 512 a 1000-byte file has
// 1000 - 512 = 488 bytes left, fewer than the 1024 wanted.
TEST_F(ExtFibImporterTest, ShortRangeOfTheReplicatedFileFailsNamingFileOffsetAndCounts) {
  auto file = storage->fs->Add(extfibtest::identity_of(kPath), pattern(1000, 1));
  EXPECT_EQ(first_msg_of([&] { ReadExtFileBlock(*file, "disk.img", 512, 1024); }),
            "Short read of the replicated file [disk.img]. Offset: [512]. Requested bytes: [1024]. Available bytes: "
            "[488].");
  EXPECT_EQ(file->reads, 0u) << "refused before reading";
  // An offset past the end must report 0 available bytes; a plain unsigned 1000 - 4096 would wrap
  // to a huge number.
  EXPECT_EQ(
      first_msg_of([&] { ReadExtFileBlock(*file, "disk.img", 4096, 1); }),
      "Short read of the replicated file [disk.img]. Offset: [4096]. Requested bytes: [1]. Available bytes: [0].");
}

TEST(ExtFibImportModeTest, ModesHaveTheirTextsAndOthersTheirNumber) {
  // Values without a text of their own come out as decimal numbers, up to the largest 32-bit one.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {{0, "Import only signed changes."},
                                                                    {1, "Import existing file as zero-filled."},
                                                                    {2, "Index existing file."},
                                                                    {7, "7"},
                                                                    {4294967295u, "4294967295"}};
  for (const auto& [mode, text] : cases) EXPECT_EQ(ExtFibImportModeToString(mode), text);
}

TEST(ExtFibAttachSpecTest, WireFormIsModeIdentityThenSize) {
  SExtFibAttachSpec spec;
  spec.importMode = 2;
  spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>();
  // Eight distinct bytes, so a wrong byte order or a cut-off value shows in the comparison.
  spec.fileSize = 0x0102030405060708ull;
  io::mem_stream_tt<> out;
  spec.Serialize(out);
  // Little-endian: four bytes of mode, four zero bytes written for the default-constructed
  // identity, then the size from its lowest byte, 8, up to 1.
  const std::vector<char> expected = {2, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  const auto buffer = out.get_buffer();
  EXPECT_TRUE(testsupport::same_bytes(std::vector<char>(buffer->begin(), buffer->end()), expected));

  spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/a/b.vmdk"));
  io::mem_stream_tt<> again;
  spec.Serialize(again);
  io::mem_stream_tt<> in(again.get_buffer());
  SExtFibAttachSpec read;
  read.Deserialize(in);
  EXPECT_EQ(read.importMode, 2u);
  EXPECT_EQ(read.fileSize, spec.fileSize);
  ASSERT_TRUE(read.identity);
  // Compares the pointers: reading must build its own identity object. The line after it compares
  // the content.
  EXPECT_NE(read.identity, spec.identity);
  EXPECT_EQ(read.identity->ToString(), spec.identity->ToString());

  // Drops the last of 16 bytes. Mode and identity take 8, which leaves 7 for the 8-byte size and
  // gives the two numbers in the message.
  auto cut = std::make_shared<cnt::array_t<char>>(expected.begin(), expected.end() - 1);
  io::mem_stream_tt<> shortStream(cut);
  EXPECT_THAT(first_msg_of([&] { read.Deserialize(shortStream); }),
              HasSubstr("Failed to retrieve value from the binary stream: received less bytes (7) than expected (8)."));
}

}  // namespace extfibimportertest
