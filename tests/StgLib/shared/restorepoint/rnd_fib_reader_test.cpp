// SPDX-License-Identifier: GPL-3.0-or-later
// A restored file read as a random-access disk.
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/safe_compressor.h"
#include "io/block/buf.h"
#include "io/cnt/defined_blocks_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/transfer_test_support.h"

namespace restore {
namespace rnd_fib_reader_test {

using stgtest::test_restore_point_t;
using testsupport::what_of;

// Reads files back through CRndFibReader as byte ranges and compares bytes, read counts and
// failure texts with a plain copy held in memory. A test_restore_point_t first receives its block
// descriptors, either by export from a storage or by hand. The reader then maps a byte range to
// blocks of that point, decodes them and joins the pieces. The fixture puts a counting reader
// between the two, so a test can tell a block fetched again from one still held. The point has to
// be filled before the first read.
constexpr std::uint64_t kMiB = 0x100000;

// Reads blocks straight from the restore point and counts the reads.
class counting_reader_t : public stglib::shared::IBlockReader {
 public:
  explicit counting_reader_t(std::shared_ptr<test_restore_point_t> point) : m_point(std::move(point)) {}
  // Leaves the map as it was, so this class hands out blocks through ReadBlock alone and the
  // counter misses none of them.
  void ReadBlocks(const std::vector<std::uint64_t>&, blocks_map_t&) override {}
  // The count goes up before the failure check, so a failed attempt is counted too. The flag is
  // cleared before the throw, which makes the failure a single one: the next call reads normally.
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override {
    ++reads;
    if (failNext) {
      failNext = false;
      throw exc::runtime_exc_t("Block [%1] cannot be read.", blockId);
    }
    return m_point->ReadBlock(blockId, 0);
  }
  bool IsBlockInitialized(std::uint64_t blockId) override { return m_point->IsBlockInitialized(blockId); }
  bool CheckBlock(std::uint64_t blockId) override { return m_point->IsBlockSparse(blockId); }
  std::uint64_t GetStdBlockSize() override { return m_point->GetStdBlockSize(); }
  std::uint64_t GetFileSize() override { return m_point->GetFileSize(); }

  // Calls of ReadBlock, failed ones included; metadata queries do not count.
  int reads = 0;
  // Arms one failure of ReadBlock, whichever block is asked for next.
  bool failNext = false;

 private:
  std::shared_ptr<test_restore_point_t> m_point;
};

// The empty history stands for blocks that need no other transform undone first; the size passed
// is that of one full block of the fixture's file.
std::shared_ptr<io::ICompressor> plain_decompressor() {
  return alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), kMiB);
}

// A legacy storage holding the file as compressed KSF blocks and a zero block, exported into a
// restore point.
class RndFibReaderTest : public testing::Test {
 protected:
  // Builds a file of 3 * 1048576 + 5000 = 3150728 bytes: scrambled block 0, zero block 1,
  // patterned block 2 and a short block 3. Each layer is made from the one before it, so the order
  // storage, point, block reader, reader has to stay.
  void SetUp() override {
    m_source = stgtest::scrambled(kMiB, 1) + std::string(kMiB, '\0') + stgtest::patterned(kMiB, 2) +
               stgtest::scrambled(5000, 3);
    std::string stored;
    std::string records;
    for (int i = 0; i < 4; ++i) {
      // For i = 3 substr stops at the end of the source, so the last part is 5000 bytes long
      // without a special case.
      const std::string part = m_source.substr(i * kMiB, kMiB);
      if (i) stored += ", ", records += ", ";
      // The zero block is stored without a payload, so its record spells out the full length and
      // the digest of a block of zero bytes.
      if (i == 1) {
        stored += "{\"id\": \"b1\", \"kind\": \"ksf_zero\"}";
        records += "{\"stored\": \"b1\", \"length\": 1048576, \"digest\": \"" + kolvafstest::md5_hex(part) + "\"}";
        continue;
      }
      // Block 2 is written in the legacy kind and blocks 0 and 3 in the v2 kind, so a whole read
      // has to decode both within one file.
      stored += "{\"id\": \"b" + std::to_string(i) + "\", \"kind\": \"" + (i == 2 ? "ksf_legacy" : "ksf_v2") +
                "\", \"compression\": 4, \"plain\": \"" + stgtest::to_hex(part) + "\"}";
      // The length is the real size of the part, 5000 for block 3; the file size the tests expect
      // is the sum of these lengths.
      records += "{\"stored\": \"b" + std::to_string(i) + "\", \"length\": " + std::to_string(part.size()) + "}";
    }
    testsupport::write_file(
        m_dir / "Job.ksf",
        kolvafstest::legacy_storage("{\"stored\": [" + stored + "], \"fibs\": [{\"name\": \"disk\", \"records\": [" +
                                    records + "]}]}"));
    m_storage =
        std::make_shared<stglib::kolvafs::storage_t>(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    m_storage->Open(m_dir / "Job.ksf", true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
    m_point = std::make_shared<test_restore_point_t>("disk", 0);
    // The point was created with size 0. The export gives it the descriptors of the blocks and the
    // file size that GetDiskSize is later compared with.
    m_storage->TryGetFileLayer("", "disk")->ExportFileBase(m_point, false);
    // The same point is given to the reader twice: directly for the file's properties, and wrapped
    // here so that block reads are counted.
    m_blocks = std::make_shared<counting_reader_t>(m_point);
    // The last argument is the collection of key sets; these blocks are not encrypted, so none is
    // given.
    m_reader = std::make_shared<CRndFibReader>(m_point, m_blocks, plain_decompressor(), nullptr);
    // These tests count and fail the storage reads of the caller's own requests; the workers
    // that read ahead of a sequential caller have tests of their own.
    m_reader->SetCheckAhead(false);
  }

  // Declared first and therefore destroyed last, after the storage that was opened on a file
  // inside it.
  testsupport::temp_dir_t m_dir;
  std::string m_source;
  std::shared_ptr<stglib::kolvafs::storage_t> m_storage;
  std::shared_ptr<test_restore_point_t> m_point;
  std::shared_ptr<counting_reader_t> m_blocks;
  std::shared_ptr<CRndFibReader> m_reader;
};

TEST_F(RndFibReaderTest, ReadOfTheWholeObjectEqualsTheSource) {
  EXPECT_EQ(m_reader->GetDiskSize(), m_source.size());
  EXPECT_EQ(m_reader->GetFibSize(), m_source.size());
  EXPECT_EQ(m_reader->GetPath4Log(), "disk");
  // Filled with a byte other than zero, so that a reader which skipped the sparse block instead of
  // writing zeros would fail the comparison.
  std::string out(m_source.size(), 'x');
  m_reader->Read(0, out.size(), out.data());
  EXPECT_EQ(out, m_source);
}

TEST_F(RndFibReaderTest, ReadAcrossTheEndFailsAndReadAvailableReturnsTheShortCount) {
  std::string out(10, 'x');
  // Four bytes are left before the end, so a request for ten is cut to four. ReadAvailable reports
  // the short count, while Read treats the same range as an error that gives both numbers.
  EXPECT_EQ(m_reader->ReadAvailable(m_source.size() - 4, out.data(), 10), 4u);
  EXPECT_EQ(out.substr(0, 4), m_source.substr(m_source.size() - 4));
  EXPECT_EQ(what_of([&] { m_reader->Read(m_source.size() - 4, 10, out.data()); }),
            "Only '4' bytes were read from item 'disk' ( size of the requested data: '10' ).");
  // Starting exactly at the end is a valid request that yields nothing; Read fails there even for
  // one byte.
  EXPECT_EQ(m_reader->ReadAvailable(m_source.size(), out.data(), 10), 0u);
  EXPECT_EQ(what_of([&] { m_reader->Read(m_source.size(), 1, out.data()); }),
            "Only '0' bytes were read from item 'disk' ( size of the requested data: '1' ).");
  EXPECT_EQ(m_reader->ReadAvailable(100, out.data(), 0), 0u);
}

// Counts block reads to show that the reader holds the block it decoded last. Both short reads
// fall into block 2, so the second is served without another call.
TEST_F(RndFibReaderTest, PiecesOfOneBlockDecodeItOnceAndSpansJoinSparseAndDataBlocks) {
  std::string out(300, 'x');
  m_reader->Read(2 * kMiB + 10, 100, out.data());
  m_reader->Read(2 * kMiB + 500, 300, out.data());
  EXPECT_EQ(m_blocks->reads, 1);
  EXPECT_EQ(out, m_source.substr(2 * kMiB + 500, 300));
  // The end of the data block 0, the sparse block 1 and the start of block 2.
  std::string span(kMiB + 200, 'x');
  // The span takes the last 100 bytes of block 0, the 1048576 bytes of block 1 and the first 100
  // bytes of block 2.
  m_reader->Read(kMiB - 100, span.size(), span.data());
  EXPECT_EQ(span, m_source.substr(kMiB - 100, span.size()));
  // One read from before plus three for blocks 0, 1 and 2. Block 2 is fetched again because the
  // blocks ahead of it in the span have taken its place.
  EXPECT_EQ(m_blocks->reads, 4);
}

TEST_F(RndFibReaderTest, AFailedReadNamesTheRangeAndKeepsTheLastBlock) {
  std::string out(10, 'x');
  // Loads block 0, which the rest of the test expects to stay held.
  m_reader->Read(0, 10, out.data());
  m_blocks->failNext = true;
  // The range covers five bytes of block 0 and five of block 1. The armed failure hits block 1,
  // which shows that block 0 came from the held copy. The offset in the text is 1048576 - 5 =
  // 1048571.
  EXPECT_EQ(what_of([&] { m_reader->Read(kMiB - 5, 10, out.data()); }),
            "Block [1] cannot be read.\nFailed to read [10] bytes from FIB [disk] starting from offset [1048571].");
  const int reads = m_blocks->reads;
  m_reader->Read(20, 10, out.data());
  // The count is unchanged, so the failed fetch of block 1 did not push out block 0.
  EXPECT_EQ(m_blocks->reads, reads);
  EXPECT_EQ(out, m_source.substr(20, 10));
}

// Updates are refused with an exception, while the remaining disk queries give fixed answers or
// the file's size.
TEST_F(RndFibReaderTest, DiskOperationsOfAReadOnlyFile) {
  std::string out(10, 'x');
  EXPECT_EQ(what_of([&] { m_reader->Write(0, 10, out.data()); }),
            "FIB item 'disk' does not support update operations.");
  EXPECT_EQ(what_of([&] { m_reader->Resize(10); }), "CRndFibReader::Resize: Not supported");
  EXPECT_EQ(m_reader->GetLogicalSectorSize(), 512u);
  EXPECT_FALSE(m_reader->IsManualExpandRequired());
  EXPECT_TRUE(m_reader->TryCreateUnaccountedChangesMatrix(nullptr)->empty());
  EXPECT_EQ(m_reader->SafeGetDiskSize4Log(), m_source.size());
  // The block as the block reader gives it: still compressed.
  EXPECT_EQ(m_reader->ReadBlock(0)->GetDataBlock().GetCompression(), 4);
}

TEST_F(RndFibReaderTest, TrackerReportsTheInitializedBlocks) {
  // A restore point whose blocks 1 and 3 are not set.
  auto point = std::make_shared<test_restore_point_t>("part", 4 * kMiB);
  // Descriptors are borrowed from the fixture's exported point; blocks 1 and 3 are left unset to
  // make the gaps.
  point->SetBlockDescriptor(0, m_point->Descriptor(0));
  point->SetBlockDescriptor(2, m_point->Descriptor(2));
  // The block reader still serves the fixture's point, where all four blocks are present, so the
  // gaps in the result can come only from the new point.
  CRndFibReader reader(point, m_blocks, plain_decompressor(), nullptr);
  // The tracker is asked for blocks of half the file's block size, so each block of the file
  // covers two of the tracker's.
  const auto cursor = reader.TryCreateTracker(4 * kMiB, kMiB / 2, nullptr, nullptr);
  ASSERT_TRUE(cursor);
  std::vector<std::uint64_t> changed;
  while (!cursor->IsEof()) {
    io::ctk::block_run_t run;
    cursor->GetNextChangedBlock(run);
    // The end of a run is exclusive: a run from 0 to 2 adds blocks 0 and 1.
    if (run.areaType == 1)
      for (std::uint64_t b = run.firstBlock; b < run.endBlock; ++b) changed.push_back(b);
    io::ctk::seek_result_t seek;
    // Moves to the end of the run whatever its type, so unchanged areas are stepped over and the
    // loop reaches the end.
    cursor->SeekToBlock(run.endBlock, seek);
  }
  // Block 0 becomes 0 and 1, and block 2 becomes 4 and 5, at two half blocks for each.
  EXPECT_EQ(changed, (std::vector<std::uint64_t>{0, 1, 4, 5}));
}

TEST_F(RndFibReaderTest, DefinedBlockMaskComesFromTheItemsProperties) {
  // Three outcomes are kept apart: no properties at all is an error, properties without a mask
  // give null, and a stored mask is loaded.
  EXPECT_EQ(testsupport::first_msg_of([&] { m_reader->TryCreateDefinedBlockMask(kMiB); }),
            "Custom item properties is not specified for the item.");
  const auto props = std::make_shared<cnt::CPropsDictionary>();
  m_point->SetProps(props);
  EXPECT_FALSE(m_reader->TryCreateDefinedBlockMask(kMiB));
  auto mask = std::make_shared<cnt::CBlocksBitMask>(m_source.size(), kMiB, false);
  // One set bit makes the stored mask differ from an empty one, so the comparison of bytes below
  // means something.
  mask->SetBit(2, true);
  // Written into the dictionary the point was already given; SetProps is not called again.
  backup::CDefinedBlocksMask(mask).StoreInProps(*props);
  const auto loaded = m_reader->TryCreateDefinedBlockMask(kMiB);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetBytes(), mask->GetBytes());
  log_capture_t log;
  // A block size other than the mask's own gives null and a log line, not an exception. The
  // capture has to exist before this call.
  EXPECT_FALSE(m_reader->TryCreateDefinedBlockMask(4096));
  EXPECT_NE(log.text().find("Unable to create defined blocks mask: standard block size [1048576] differs from the "
                            "specified one [4096]."),
            std::string::npos);
}

// Serves encrypted, compressed blocks of a file.
class crypted_layer_t : public stglib::shared::IRestoreLayer {
 public:
  crypted_layer_t(std::string plain, crypto::keyset_ptr_t keySet) : m_plain(std::move(plain)), m_keySet(keySet) {}
  stglib::CStgPath GetStgLayerPath() override { return stglib::CStgPath(); }
  // Makes the stored block on demand from the plain text, compressed with LZ4 and encrypted with
  // the key set.
  io::block::data_block_ref_t GetBlockSource(const stglib::shared::SBlockRestoreDescriptor& descriptor,
                                             std::uint32_t) override {
    // The storage offset is used here as a block number, not as a byte position; the test fills it
    // with 0 and 1.
    const std::uint64_t index = descriptor.GetLocation().storageOffset;
    return transfertest::stored_block(m_plain.substr(index * kMiB, kMiB), io::block::kCompressionLz4, m_keySet);
  }
  void ReadDataInBlock(const stglib::shared::SDataBlockRef&, std::uint64_t, std::uint64_t, void*) override {}
  std::shared_ptr<stglib::shared::IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    return nullptr;
  }

 private:
  std::string m_plain;
  crypto::keyset_ptr_t m_keySet;
};

TEST(RndFibReader, EncryptedBlocksAreDecryptedBeforeTheyAreDecompressed) {
  const auto keySet = transfertest::aes_keyset(0x33);
  // One and a half blocks, so the second stored block holds 524288 bytes.
  const std::string plain = stgtest::scrambled(kMiB, 4) + stgtest::patterned(kMiB / 2, 5);
  auto point = std::make_shared<test_restore_point_t>("secret", plain.size());
  // The returned identifier goes into each descriptor, which is how the point finds this layer
  // again.
  const std::uint16_t layer = point->AddRestoreLayer(std::make_shared<crypted_layer_t>(plain, keySet));
  for (std::uint64_t i = 0; i < 2; ++i) {
    stglib::shared::SBlockRestoreDescriptor descriptor;
    descriptor.InitDataBlock(layer, stglib::shared::SDataBlockRef::InitPlain(i), {}, nullptr);
    point->SetBlockDescriptor(i, descriptor);
  }
  // The key set that encrypted the blocks is handed over in a collection, from which the reader
  // takes the key.
  CRndFibReader reader(point, std::make_shared<counting_reader_t>(point), plain_decompressor(),
                       std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{keySet}));
  std::string out(plain.size(), 'x');
  reader.Read(0, out.size(), out.data());
  EXPECT_EQ(out, plain);
}

}  // namespace rnd_fib_reader_test
}  // namespace restore

namespace restore {
namespace rnd_fib_reader_test {

TEST(RndFibReader, BlockThatDecodesToAnotherLengthThanItsPlaceIsRefused) {
  // Directory records of 900 bytes: one points at a zero block, which declares a whole block and
  // is refused by the restore point; one at 1000 raw bytes, which declare 900 but decode to 1000.
  struct case_t {
    std::string stored;
    std::string failure;
  };
  const std::vector<case_t> cases = {
      {"{\"id\": \"z\", \"kind\": \"ksf_zero\"}",
       "Stored block declares [1048576] bytes; its place in the file is [900] bytes long.\n"
       "--tr:Failed to retrieve restore block [0] for file [disk].\n"},
      {std::string("{\"id\": \"z\", \"kind\": \"ksf_v2\", \"compression\": -1, \"plain\": \"") +
           stgtest::to_hex(std::string(1000, 'q')) + "\"}",
       "Block [0] of FIB [disk] decodes to [1000] bytes; its length in the file is [900].\n"},
  };
  // Both files are read the same way; they differ in where the wrong length is noticed, in the
  // restore point or after decoding.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.stored);
    testsupport::temp_dir_t dir;
    testsupport::write_file(dir / "Old.ksf",
                            kolvafstest::legacy_storage(std::string("{\"stored\": [") + c.stored +
                                                        "], \"fibs\": [{\"name\": \"disk\", \"records\": "
                                                        "[{\"stored\": \"z\", \"length\": 900, \"plain\": \"\"}]}]}"));
    auto storage =
        std::make_shared<stglib::kolvafs::storage_t>(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    storage->Open(dir / "Old.ksf", true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
    auto point = std::make_shared<test_restore_point_t>("disk", 0);
    storage->TryGetFileLayer("", "disk")->ExportFileBase(point, false);
    CRndFibReader reader(point, std::make_shared<counting_reader_t>(point), plain_decompressor(), nullptr);
    std::string out(900, 'x');
    // The text is the cause followed by the range that the reader adds to any such failure, so
    // both cases share the last line.
    EXPECT_EQ(what_of([&] { reader.Read(0, out.size(), out.data()); }),
              c.failure + "Failed to read [900] bytes from FIB [disk] starting from offset [0].");
  }
}

}  // namespace rnd_fib_reader_test
}  // namespace restore

namespace restore {
namespace rnd_fib_reader_test {

// The builder's current-format storage: block 0 of "folder/DISK.img" is stored raw at the start of
// the data area, so a byte flipped there decodes without complaint and only its digest tells.
TEST(RndFibReader, AFlippedByteInAnUncompressedBlockIsRefusedByItsDigest) {
  // Where block 0 begins inside the image; the assertion in the loop checks this before a byte is
  // changed.
  constexpr std::uint64_t kDataArea = 9457664;
  const std::string plain = itemlayertest::fib_plain();
  struct case_t {
    const char* name;
    bool damaged;
    // Passed to SetDigestCheck, so one case can show the damage getting through.
    bool check;
    std::uint64_t offset;
    std::uint64_t size;
  };
  const std::vector<case_t> cases = {
      {"sound file, whole read", false, true, 0, plain.size()},
      {"damaged block, whole read", true, true, 0, plain.size()},
      {"damaged block, a few bytes of it", true, true, 10, 20},
      {"damaged block, read from the next block on", true, true, itemlayertest::kBlock, 100},
      // What the check stops: without it the flipped byte reaches the caller.
      {"damaged block, check off", true, false, 0, plain.size()},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // A new image for each case, so a flipped byte does not carry over to the next one.
    std::string image = itemlayertest::fib_image();
    ASSERT_EQ(image.substr(kDataArea, 64), plain.substr(0, 64)) << "block 0 is not stored raw where expected";
    // Flips a single bit of byte 1000 of block 0. The case that reads bytes 10 to 29 does not
    // touch that byte and is refused all the same, because the digest covers the whole block.
    if (c.damaged) image[kDataArea + 1000] = static_cast<char>(image[kDataArea + 1000] ^ 0x20);
    const auto storage =
        stglib::tstg::OpenStg4Read(stginttest::layer_of(stginttest::file_of(image)), nullptr, nullptr, nullptr);
    auto point = std::make_shared<test_restore_point_t>("DISK.img", 0, itemlayertest::kBlock);
    storage->TryGetFileLayer("folder", "DISK.img")->ExportFileBase(point, false);
    CRndFibReader reader(point,
                         alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(
                             io::block::buf_transforms_history_t(), itemlayertest::kBlock),
                         nullptr);
    reader.SetDigestCheck(c.check);
    std::string out(c.size, 'x');
    const std::string failure = what_of([&] { reader.Read(c.offset, out.size(), out.data()); });
    // A read is refused when it needs block 0, the damaged one, and the check is on; a read that
    // starts in the next block passes.
    const bool refused = c.damaged && c.check && c.offset < itemlayertest::kBlock;
    if (!refused) {
      EXPECT_EQ(failure, testsupport::kNoException);
      // Without a refusal the bytes match unless the read covers the damage. With the check off,
      // the whole read has to differ from the source, which proves that the flipped byte arrives.
      EXPECT_EQ(out == plain.substr(c.offset, c.size), !c.damaged || c.offset >= itemlayertest::kBlock);
      continue;
    }
    // Matched in part, because the digests that follow depend on the image.
    EXPECT_THAT(failure, testing::HasSubstr("The restored bytes of block [0] do not match its digest: the backup is "
                                            "damaged. Offset: [0]. Recorded digest: ["));
    EXPECT_THAT(failure, testing::HasSubstr("Failed to read [" + std::to_string(c.size) +
                                            "] bytes from FIB [DISK.img] starting from offset [" +
                                            std::to_string(c.offset) + "]."));
  }
}

}  // namespace rnd_fib_reader_test
}  // namespace restore
