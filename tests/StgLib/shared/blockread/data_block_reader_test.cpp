// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/data_block_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compression/compressor.h"
#include "io/block/compression_spec.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace data_block_reader_test {

using io::block::data_block_ref_t;
using stgtest::legacy_image;
using stgtest::mem_extent_t;
using stgtest::to_hex;
using testsupport::first_msg_of;
using testsupport::what_of;

// Serves both as the block size handed to the reader and as the expected legacy block size: a zero
// block decodes to this many bytes, and a KSF reference may state at most this size.
constexpr std::uint64_t kMiB = 1048576;

// Copies by pointer and size, so zero bytes in the content survive. On a block read
// asynchronously, GetContentBuf waits for the read to finish and throws if it failed, so this
// helper can block or throw as well.
std::string content_of(io::block::CDataBlock& block) {
  io::block::CContentBuf* content = block.GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// The block's bytes with its stored compression undone.
std::string plain_of(io::block::CDataBlock& block) {
  // The decompressor is needed just for blocks that still hold compressed bytes. The reader hands
  // those back as stored, together with their codec, so a test that wants the plain text has to
  // undo the codec itself.
  if (block.GetCompression() == io::block::kCompressionNone) return content_of(block);
  alglib::compress::CCompressorImpl decompressor(io::block::kCompressionNone, kMiB);
  // Convert is told which codec the bytes are in now; the target, no compression, was fixed when
  // the decompressor was built.
  io::block::content_ref_t plain = decompressor.Convert(block.GetCompression(), *block.GetContentBuf());
  return std::string(reinterpret_cast<const char*>(plain->GetData()), plain->GetSize());
}

// Hex text makes a failed comparison readable: a 16-byte digest shows as 32 characters.
std::string digest_text(const io::block::CDataBlock& block) {
  const pool::byte_vector_t& digest = block.GetDigest();
  return to_hex(std::string(digest.begin(), digest.end()));
}

// Builds a digest of MD5 length, 16 bytes, with one repeated value, so a caller's digest is easy
// to tell from a stored one. For example, digest_buf(0x44) prints as "44" sixteen times.
pool::pooled_buffer_t digest_buf(std::uint8_t fill) {
  return pool::pooled_buffer_t(pool::byte_vector_t(16, static_cast<char>(fill)));
}

// Gives a key set id filled with one byte value. Tests compare ids with Equals, by value and not
// by pointer.
std::shared_ptr<crypto::CKeySetId> key_set_id(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

// Gives the tests a reader with cluster alignment code 0 and a short way to call it. Storage is an
// in-memory extent that records its reads, so a test can check both the block it got and which
// ranges were asked for, including that nothing was read. A test that needs another alignment code
// builds its own reader.
class DataBlockReaderTest : public testing::Test {
 protected:
  data_block_ref_t Read(const std::shared_ptr<mem_extent_t>& extent, const SDataBlockRef& ref,
                        const pool::pooled_buffer_t& digest = {}, std::uint32_t mode = EReadNow) {
    // The null argument is the key set id. With the default empty digest, a block has a digest
    // only if its stored record supplies a usable one.
    return m_reader.ReadBlock(extent, ref, digest, nullptr, mode);
  }

  CDataBlockReader m_reader{kMiB, 0};
};

// ---- current format ----

TEST_F(DataBlockReaderTest, CurrentBlockIsOneReadOfItsClusterRoundedSize) {
  struct case_t {
    std::uint8_t alignment;
    std::uint64_t compressed;
    std::uint64_t allocated;
    std::uint64_t read;
  };
  // The rows fit a cluster of 512 << alignment bytes, with the rounded size capped at the
  // allocated size. Code 3 gives 4096, so 5000 rounds up to 8192, but an allocation of 6000 cuts
  // the read to 6000. Code 0 gives 512, so 1000 becomes 1024 and an exact 1024 stays as it is.
  // Code 1 turns a single byte into 1024.
  const case_t cases[] = {{0, 1000, 4096, 1024}, {3, 5000, 6000, 6000}, {3, 5000, 16384, 8192},
                          {0, 1024, 4096, 1024}, {1, 1, 4096, 1024},    {2, 0, 0, 0}};
  const std::string bytes = stgtest::scrambled(40000);
  for (const case_t& c : cases) {
    CDataBlockReader reader(kMiB, c.alignment);
    auto extent = std::make_shared<mem_extent_t>(bytes);
    // The arguments are storage offset, compression code, original size, allocated size and
    // compressed size. The scrambled bytes are not a real compressed stream, which does no harm
    // here because the reader does not decode current-format blocks.
    const SDataBlockRef ref = SDataBlockRef::InitInBlock(8192, 7, 65536, c.allocated, c.compressed);
    const auto id = key_set_id(0x33);
    data_block_ref_t block = reader.ReadBlock(extent, ref, digest_buf(0xD1), id, EReadNow);
    const auto reads = extent->reads();
    // An empty block reads nothing.
    ASSERT_EQ(reads.size(), c.read == 0 ? 0u : 1u) << c.compressed;
    if (c.read != 0) {
      EXPECT_EQ(reads[0].offset, 8192u);
      EXPECT_EQ(reads[0].size, c.read) << c.compressed;
    }
    // The rounding affects only the read. The content is cut back to the compressed size, so the
    // padding up to the cluster end must not show up in the block.
    EXPECT_TRUE(testsupport::same_bytes(content_of(*block), bytes.substr(8192, c.compressed)));
    EXPECT_EQ(block->GetCompression(), 7);
    EXPECT_EQ(block->GetDataSize(), 65536u);
    EXPECT_EQ(digest_text(*block), "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1");
    EXPECT_TRUE(block->GetKeySetId().Equals(*id));
  }
}

TEST_F(DataBlockReaderTest, DamagedCurrentReferencesAreRefusedBeforeAnyRead) {
  auto extent = std::make_shared<mem_extent_t>(std::string(10000, 'x'));
  // A compressed size of 200 cannot fit in an allocation of 100, and this is found from the
  // reference alone. first_msg_of compares just the innermost message, while what_of further down
  // compares the whole chain of added context.
  EXPECT_EQ(first_msg_of([&] { Read(extent, SDataBlockRef::InitInBlock(0, 0xFF, 10, 100, 200)); }),
            "Compressed size of the data block [200] exceeds its allocated size [100].");
  // The allocated size is larger than the compressed size here, so the first check passes and the
  // storage bound has to catch it. The message gives the rounded read size: 68719476735 rounds up
  // to 68719476736, the next multiple of 512. The trace line keeps the unrounded value from the
  // reference.
  EXPECT_EQ(what_of([&] { Read(extent, SDataBlockRef::InitInBlock(9000, 0xFF, 10, 0xFFFFFFFFFFULL, 0xFFFFFFFFFULL)); }),
            "Data block of [68719476736] bytes at storage offset [9000] lies beyond the storage size [10000].\n"
            "--tr:Failed to retrieve V4 data block. Block offset: [9000]. Compressed size: [68719476735]. Original "
            "size: [10].");
  // Here the offset itself lies past the end of the storage. The 10 compressed bytes are reported
  // as 512, since the check works on the rounded size.
  EXPECT_EQ(first_msg_of([&] { Read(extent, SDataBlockRef::InitInBlock(20000, 0xFF, 10, 512, 10)); }),
            "Data block of [512] bytes at storage offset [20000] lies beyond the storage size [10000].");
  EXPECT_TRUE(extent->reads().empty());
  // The alignment code is checked in the constructor, so a bad one is reported before there is a
  // block to read.
  EXPECT_EQ(first_msg_of([] { CDataBlockReader(kMiB, 33); }), "Invalid cluster alignment code of the storage: [33].");
}

TEST_F(DataBlockReaderTest, ModeTwoNamesTheDataSourceRangeWithoutReading) {
  auto extent = std::make_shared<mem_extent_t>(std::string(10000, 'x'));
  extent->dataSource = std::make_shared<stgtest::named_source_t>("source.bin");
  // The shift is where the extent begins within its data source. The reader has to add it to the
  // block's offset to name a range that is valid in the source.
  extent->sourceShift = 100000;
  data_block_ref_t block =
      Read(extent, SDataBlockRef::InitInBlock(4096, 4, 65536, 8192, 3000), digest_buf(1), EReadNone);
  EXPECT_TRUE(extent->reads().empty());
  EXPECT_TRUE(block->IsSourceSynthetic());
  EXPECT_EQ(block->GetCompression(), 4);
  const auto source = block->GetSyntheticExtent();
  EXPECT_EQ(source->storagePath->ToString(), "source.bin");
  // 4096 within the extent plus the shift of 100000.
  EXPECT_EQ(source->dataOffset, 104096u);
  EXPECT_EQ(source->storedLength, 3000u);
  // The stored length stays exact at 3000, while the length to read is rounded to whole clusters:
  // 6 * 512 = 3072. Whoever loads the range later needs both numbers.
  EXPECT_EQ(source->readLength, 3072u);
}

// Mended: mode 2 on an extent without a data source was called an unknown
// reading type.
TEST_F(DataBlockReaderTest, UnknownModesAndModeTwoWithoutSourceFail) {
  auto extent = std::make_shared<mem_extent_t>(std::string(10000, 'x'));
  const SDataBlockRef ref = SDataBlockRef::InitInBlock(0, 0xFF, 100, 512, 100);
  EXPECT_EQ(what_of([&] { Read(extent, ref, {}, EReadNone); }),
            "Delayed loading of a data block (reading type 2) needs a data source, and the storage extent "
            "[HostFS:///backups/vm.ksf] has none.\n--tr:Failed to retrieve V4 data block. Block offset: [0]. "
            "Compressed size: [100]. Original size: [100].");
  // The same reference is used as above, so the mode alone causes this failure.
  EXPECT_EQ(first_msg_of([&] { Read(extent, ref, {}, 3); }), "Unknown reading type 3");

  const SDataBlockRef ksf = SDataBlockRef::InitWithSize(0, 100);
  // The full text has no trace line, which shows that the mode is refused before the reader enters
  // the code that retrieves KSF or RBK blocks and adds their context.
  EXPECT_EQ(what_of([&] { Read(extent, ksf, {}, EReadNone); }),
            "Delayed blocks loading is not supported for this format.");
  EXPECT_EQ(what_of([&] { Read(extent, SDataBlockRef::InitPlain(0), {}, EReadNone); }),
            "Delayed blocks loading is not supported for this format.");
  SDataBlockRef three = ksf;
  // The format is set by hand to a value outside the known ones, to reach the branch that rejects
  // it.
  three.format = 3;
  EXPECT_EQ(what_of([&] { Read(extent, three); }), "Unexpected block format: [3].");
  EXPECT_TRUE(extent->reads().empty());
}

TEST_F(DataBlockReaderTest, AsyncBlockReachesAConsumerOnAnotherThreadThroughThePromise) {
  const std::string bytes = stgtest::scrambled(20000);
  auto extent = std::make_shared<mem_extent_t>(bytes);
  // The threads are kept here so that the test can join them. Destroying a std::thread that is
  // still joinable would end the process.
  std::vector<std::thread> completions;
  extent->runner = [&](std::function<void()> work) {
    completions.emplace_back([work] {
      // The delay makes it likely that the block is still unloaded when the test checks it, and
      // that the consumer is already waiting when the bytes arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      work();
    });
  };
  data_block_ref_t block = Read(extent, SDataBlockRef::InitInBlock(1000, 3, 4096, 4096, 3000), {}, EReadAsync);
  EXPECT_FALSE(block->IsLoaded());
  // Compression and compressed size come from the reference, so they can be asked for before the
  // content is there.
  EXPECT_EQ(block->GetCompression(), 3);
  EXPECT_EQ(block->GetCompressedDataSize(), 3000u);
  std::string received;
  std::thread consumer([&] { received = content_of(*block); });
  // The consumer is joined before the completion threads, so it must be woken by the finished read
  // itself. The join also makes it safe to look at the received string on this thread.
  consumer.join();
  for (auto& t : completions) t.join();
  EXPECT_TRUE(testsupport::same_bytes(received, bytes.substr(1000, 3000)));
  const auto reads = extent->reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(reads[0].async);
  EXPECT_EQ(reads[0].size, 3072u);
}

TEST_F(DataBlockReaderTest, FailedAsyncReadIsRethrownByEveryLoad) {
  auto extent = std::make_shared<mem_extent_t>(std::string(5000, 'x'));
  extent->asyncFailure = "disk went away";
  std::function<void()> pending;
  // The completion is only stored, not run, so the test decides when the read fails and on which
  // thread.
  extent->runner = [&](std::function<void()> work) { pending = std::move(work); };
  data_block_ref_t block = Read(extent, SDataBlockRef::InitInBlock(0, 0xFF, 1000, 1000, 1000), {}, EReadAsync);
  std::thread completion([&] { pending(); });
  // After this join the failure has already been delivered, so the loads below find a finished
  // read and do not wait.
  completion.join();
  const std::string first = what_of([&] { block->GetContentBuf(); });
  EXPECT_EQ(first, "disk went away\n--tr:Failed to read content");
  // The failure has to stay with the block and not be used up by the first load. Equal text also
  // shows that the added trace line does not pile up with repeated loads.
  EXPECT_EQ(what_of([&] { block->GetContentBuf(); }), first);
  EXPECT_EQ(what_of([&] { block->GetContentBuf(); }), first);
}

TEST_F(DataBlockReaderTest, ReadDataInBlockNeedsAnUncompressedCurrentBlock) {
  const std::string bytes = stgtest::patterned(10000);
  auto extent = std::make_shared<mem_extent_t>(bytes);
  // The reader writes through a raw pointer, so the target must have its full size beforehand.
  std::string target(300, '\0');
  // The range is not compared with the block's sizes.
  m_reader.ReadDataInBlock(extent, SDataBlockRef::InitUncompressed(1000, 100), 50, 300, target.data());
  // The position is the block's offset plus the offset inside the block: 1000 + 50 = 1050.
  EXPECT_TRUE(testsupport::same_bytes(target, bytes.substr(1050, 300)));
  // An offset into the plain data has no direct counterpart in compressed bytes, so a block with a
  // codec is refused.
  EXPECT_EQ(first_msg_of([&] {
              m_reader.ReadDataInBlock(extent, SDataBlockRef::InitInBlock(0, 7, 10, 10, 10), 0, 1, target.data());
            }),
            "Unable to read data in compressed block.");
  EXPECT_EQ(
      first_msg_of([&] { m_reader.ReadDataInBlock(extent, SDataBlockRef::InitWithSize(0, 10), 0, 1, target.data()); }),
      "Block format not supported: [2].");
}

// ---- KSF blocks ----

TEST_F(DataBlockReaderTest, KsfBlocksOfEveryFormDecodeToTheirBytes) {
  const std::string plainV3 = stgtest::patterned(5000, 1);
  const std::string plainRaw = "uncompressed v3 block";
  const std::string plainV2 = stgtest::patterned(3000, 2);
  // Each entry becomes one stored record at its "at" offset. A "plain" value is binary data given
  // as hex, which the reader must lead back to, while a "stored" value is the record's payload as
  // it stands, with no need to be a valid stream.
  const std::string image = legacy_image(R"([{"kind": "ksf_zero", "at": 0},)"
                                         R"( {"kind": "ksf_v2", "at": 100, "compression": -1, "plain": ")" +
                                         to_hex(plainRaw) +
                                         R"("},)"
                                         R"( {"kind": "ksf_v2", "at": 1000, "compression": 3, "plain": ")" +
                                         to_hex(plainV3) +
                                         R"("},)"
                                         R"( {"kind": "ksf_v2", "at": 10000, "compression": 7, "stored": "0a0b0c"},)"
                                         R"( {"kind": "ksf_legacy", "at": 20000, "plain": ")" +
                                         to_hex(plainV2) +
                                         R"("},)"
                                         R"( {"kind": "ksf_legacy", "at": 30000, "stored": "0102030405060708090a0b"},)"
                                         R"( {"kind": "ksf_v2", "at": 30100, "compression": 7, "stored": ""},)"
                                         R"( {"kind": "ksf_legacy", "at": 30200, "stored": ")" +
                                         to_hex(std::string(20, 'q')) + R"("}])");
  ASSERT_FALSE(image.empty());
  auto extent = std::make_shared<mem_extent_t>(image);

  // A zero block is 1 MiB of zeros whatever the reference says.
  data_block_ref_t zero = Read(extent, SDataBlockRef::InitWithSize(0, 4096), digest_buf(9));
  EXPECT_EQ(content_of(*zero), std::string(kMiB, '\0'));
  EXPECT_EQ(zero->GetCompression(), 0xFF);
  EXPECT_EQ(zero->GetDataSize(), kMiB);
  // The caller's digest is attached even though a zero block has no stored content.
  EXPECT_TRUE(zero->HasDigest());

  data_block_ref_t raw = Read(extent, SDataBlockRef::InitWithSize(100, 21));
  // The record's compression of -1 comes out as 0xFF, the code for uncompressed data, so the
  // content can be compared directly.
  EXPECT_EQ(raw->GetCompression(), 0xFF);
  EXPECT_EQ(content_of(*raw), plainRaw);

  data_block_ref_t v3 = Read(extent, SDataBlockRef::InitWithSize(1000, 5000));
  EXPECT_EQ(v3->GetCompression(), 3);
  EXPECT_EQ(v3->GetDataSize(), 5000u);
  EXPECT_EQ(plain_of(*v3), plainV3);
  EXPECT_FALSE(v3->IsEncrypted());
  // Asked for asynchronously, a legacy block is read at once: the format has no asynchronous read.
  data_block_ref_t v3Async = Read(extent, SDataBlockRef::InitWithSize(1000, 5000), {}, EReadAsync);
  EXPECT_TRUE(v3Async->IsLoaded());
  EXPECT_EQ(plain_of(*v3Async), plainV3);

  // The 77 from the reference does not affect the content: the three stored bytes come back
  // undecoded with their codec.
  data_block_ref_t lz4 = Read(extent, SDataBlockRef::InitWithSize(10000, 77));
  EXPECT_EQ(lz4->GetCompression(), 7);
  EXPECT_EQ(content_of(*lz4), std::string("\x0a\x0b\x0c"));

  // This older record form is reported with codec 3, and plain_of can then decode it like the
  // newer record above.
  data_block_ref_t v2 = Read(extent, SDataBlockRef::InitWithSize(20000, 3000));
  EXPECT_EQ(v2->GetCompression(), 3);
  EXPECT_EQ(plain_of(*v2), plainV2);

  // Eleven bytes: a V2 block without a header read.
  data_block_ref_t eleven = Read(extent, SDataBlockRef::InitWithSize(30000, 1));
  EXPECT_EQ(eleven->GetCompression(), 3);
  // Building a string from a literal stops at the first zero byte, so the stored test bytes start
  // at 01 and contain none.
  EXPECT_EQ(content_of(*eleven), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"));

  // The empty payload still has its header in front, so the record is recognised and keeps its own
  // codec 7 instead of the 3 given to headerless blocks.
  data_block_ref_t empty = Read(extent, SDataBlockRef::InitWithSize(30100, 0));
  EXPECT_EQ(empty->GetCompression(), 7);
  EXPECT_EQ(empty->GetCompressedDataSize(), 0u);

  // Twelve bytes without the signature are read again as part of a V2 block.
  data_block_ref_t unsigned20 = Read(extent, SDataBlockRef::InitWithSize(30200, 1));
  EXPECT_EQ(unsigned20->GetCompression(), 3);
  EXPECT_EQ(content_of(*unsigned20), std::string(20, 'q'));
}

TEST_F(DataBlockReaderTest, KsfSizesRunningPastTheStorageAreRefusedBeforeReading) {
  // Sizes are little-endian: ffffff7f is 2147483647 and e8030000 is 1000. The last entry ends the
  // image at 40 bytes, so 40 - (16 + 4) = 20 bytes follow the second size.
  const std::string image = legacy_image(R"([{"kind": "raw", "at": 0, "data": "ffffff7f"},)"
                                         R"( {"kind": "raw", "at": 16, "data": "e8030000"},)"
                                         R"( {"kind": "size", "at": 40}])");
  auto extent = std::make_shared<mem_extent_t>(image);
  EXPECT_EQ(what_of([&] { Read(extent, SDataBlockRef::InitWithSize(0, 1)); }),
            "Invalid block size: [2147483647].\n"
            "--tr:Unable to retrieve KSF block from the storage. Storage offset: [0].");
  EXPECT_EQ(first_msg_of([&] { Read(extent, SDataBlockRef::InitWithSize(16, 1)); }),
            "Stored block at storage offset [16] declares [1000] bytes, but only [20] bytes of the storage follow its "
            "summary size.");
  // Reads of 4 bytes are the summary sizes, so neither declared size led to a read of the content.
  for (const auto& read : extent->reads()) EXPECT_EQ(read.size, 4u);
}

// Mended: a format 2 descriptor with no allocation size (0xFFFFFFFF) gave a
// block of 4 GiB that later stages sized their buffers by.
TEST_F(DataBlockReaderTest, KsfReferenceSizesBeyondTheLegacyBlockAreRefusedBeforeTheContentIsRead) {
  const std::string image = legacy_image(R"([{"kind": "ksf_zero", "at": 0},)"
                                         R"( {"kind": "ksf_v2", "at": 100, "compression": -1, "stored": "616263"},)"
                                         R"( {"kind": "ksf_legacy", "at": 200, "stored": "0102030405"}])");
  ASSERT_FALSE(image.empty());
  for (const std::uint64_t at : {100, 200}) {
    // The two values are the largest 32-bit number and the first one above the limit, so a check
    // that is off by one shows up too.
    for (const std::uint32_t size : {0xFFFFFFFFu, static_cast<std::uint32_t>(kMiB + 1)}) {
      SCOPED_TRACE(std::to_string(at) + ": " + std::to_string(size));
      // A fresh extent for each case starts with an empty list of reads, which the count below
      // relies on.
      auto extent = std::make_shared<mem_extent_t>(image);
      EXPECT_EQ(what_of([&] { Read(extent, SDataBlockRef::InitWithSize(at, size)); }),
                "Damaged block descriptor: the uncompressed size [" + std::to_string(size) +
                    "] of the KSF block exceeds the legacy block size [1048576].\n"
                    "--tr:Unable to retrieve KSF block from the storage. Storage offset: [" +
                    std::to_string(at) + "].");
      ASSERT_EQ(extent->reads().size(), 1u) << "only the summary size was read";
      EXPECT_EQ(extent->reads()[0].size, 4u);
    }
  }
  auto extent = std::make_shared<mem_extent_t>(image);
  // The limit is inclusive. The record stores just three bytes, yet the data size is 1 MiB,
  // because for this form it is taken from the reference.
  EXPECT_EQ(Read(extent, SDataBlockRef::InitWithSize(100, kMiB))->GetDataSize(), kMiB);
  // The size of a zero block never came from the reference.
  EXPECT_EQ(Read(extent, SDataBlockRef::InitWithSize(0, 0xFFFFFFFF))->GetDataSize(), kMiB);
}

// ---- RBK blocks ----

TEST_F(DataBlockReaderTest, V2RbkBlockCarriesItsStoredDigestAndBlockLength) {
  const std::string plain = stgtest::patterned(4000, 3);
  const std::string image =
      legacy_image(R"([{"kind": "rbk_v2", "at": 0, "compression": -1, "offset": 3145728, "block_length": 4000,)"
                   R"(  "digest": "md5", "plain": ")" +
                   to_hex(plain) +
                   R"(", "reserved": "ffeeddccbbaa9988"},)"
                   R"( {"kind": "rbk_v2", "at": 5000, "compression": 3, "offset": 0, "block_length": 4000,)"
                   R"(  "digest": ")" +
                   std::string(64, 'a') + R"(", "plain": ")" + to_hex(plain) +
                   R"("},)"
                   R"( {"kind": "rbk_v2", "at": 10000, "compression": 7, "offset": 0, "block_length": 9,)"
                   R"(  "stored": "0102"}])");
  auto extent = std::make_shared<mem_extent_t>(image);

  data_block_ref_t v2 = Read(extent, SDataBlockRef::InitPlain(0));
  EXPECT_EQ(v2->GetCompression(), 0xFF);
  EXPECT_EQ(v2->GetDataSize(), 4000u);
  EXPECT_TRUE(testsupport::same_bytes(content_of(*v2), plain));
  // This digest was stored in the record, since the caller passed none.
  EXPECT_EQ(v2->GetDigest().size(), 16u);
  EXPECT_FALSE(v2->IsEncrypted());

  // The caller's digest wins over the stored one.
  data_block_ref_t withCallers = Read(extent, SDataBlockRef::InitPlain(0), digest_buf(0x44));
  EXPECT_EQ(digest_text(*withCallers), "44444444444444444444444444444444");

  // A 32-byte stored digest is no MD5: the block has none.
  data_block_ref_t zlib = Read(extent, SDataBlockRef::InitPlain(5000));
  // 64 hex characters make 32 bytes. The digest is dropped without failing the read, and the
  // content still decodes.
  EXPECT_FALSE(zlib->HasDigest());
  EXPECT_EQ(zlib->GetCompression(), 3);
  EXPECT_TRUE(testsupport::same_bytes(plain_of(*zlib), plain));

  data_block_ref_t noDigest = Read(extent, SDataBlockRef::InitPlain(10000));
  EXPECT_FALSE(noDigest->HasDigest());
  EXPECT_EQ(noDigest->GetCompression(), 7);
  // The block length of 9 is reported although two bytes are stored: for a compressed block the
  // two sizes are independent.
  EXPECT_EQ(noDigest->GetDataSize(), 9u);
  EXPECT_EQ(content_of(*noDigest), std::string("\x01\x02"));
}

TEST_F(DataBlockReaderTest, V2RbkBlockWhoseSizesDisagreeFails) {
  const std::string image =
      legacy_image(R"([{"kind": "rbk_v2", "at": 0, "compression": -1, "offset": 0, "block_length": 3,)"
                   R"(  "digest": "0102", "stored": "aabbcc", "extra_summary": 1},)"
                   R"( {"kind": "size", "at": 100}])");
  auto extent = std::make_shared<mem_extent_t>(image);
  // Checks the image first, so that a failure below points to the reader and not to the test data.
  EXPECT_EQ(stgtest::u32_at(image, 0), 43u);
  EXPECT_EQ(what_of([&] { Read(extent, SDataBlockRef::InitPlain(0)); }),
            "Calculated and declared sizes of v2 RBK block are different. Specified: [43]. Calculated: [42].\n"
            "Unable to retrieve RBK block from the storage. Storage offset: [0].");
}

TEST_F(DataBlockReaderTest, LegacyRbkRecordOfAnIncompressibleWholeBlockDecodes) {
  // The zlib form of a whole incompressible block is larger than the block
  // itself, and so is the record that holds it.
  const std::string plain = stgtest::scrambled(kMiB, 7);
  const std::string small = "tail block";
  const std::string image =
      legacy_image(R"([{"kind": "rbk_legacy", "at": 0, "index": 5, "digest": "md5", "plain": ")" + to_hex(plain) +
                   R"(", "trailing": "00ff"},)"
                   R"( {"kind": "rbk_legacy", "at": 1200000, "index": 6, "plain": ")" +
                   to_hex(small) + R"("}])");
  auto extent = std::make_shared<mem_extent_t>(image);
  data_block_ref_t block = Read(extent, SDataBlockRef::InitPlain(0));
  // Unlike the older KSF form, a legacy RBK record is decompressed while it is read, so the block
  // reports no compression and its content is already plain.
  EXPECT_EQ(block->GetCompression(), 0xFF);
  EXPECT_EQ(block->GetDataSize(), kMiB);
  EXPECT_TRUE(testsupport::same_bytes(content_of(*block), plain));
  EXPECT_EQ(block->GetDigest().size(), 16u);

  // A record shorter than the RBK header takes the legacy path with one read of its bytes.
  const std::uint32_t summary = stgtest::u32_at(image, 1200000);
  // Guards the premise of this half: the record must be shorter than the 37-byte RBK header, or
  // another path would be tested.
  ASSERT_LT(summary, 37u);
  // A separate extent keeps the reads of the first block out of the count.
  auto second = std::make_shared<mem_extent_t>(image);
  data_block_ref_t tail = Read(second, SDataBlockRef::InitPlain(1200000));
  EXPECT_EQ(content_of(*tail), small);
  EXPECT_FALSE(tail->HasDigest());
  const auto reads = second->reads();
  // One read fetches the 4-byte summary size and the other the whole record right behind it, at
  // 1200000 + 4.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].offset, 1200004u);
  EXPECT_EQ(reads[1].size, summary);
}

TEST_F(DataBlockReaderTest, LegacyRbkRecordShorterThanItsFieldsFailsWithEveryLayer) {
  const std::string image =
      legacy_image(R"([{"kind": "rbk_legacy", "at": 0, "index": 1, "digest": "0102030405", "plain": ")" +
                   to_hex(stgtest::patterned(100)) + R"(", "payload_length_delta": 1}])");
  auto extent = std::make_shared<mem_extent_t>(image);
  const std::string text = what_of([&] { Read(extent, SDataBlockRef::InitPlain(0)); });
  const std::uint32_t summary = stgtest::u32_at(image, 0);
  EXPECT_NE(text.find("Calculated length of legacy RBK block exceeds the supplied buffer size."), std::string::npos)
      << text;
  // The context runs from the innermost layer outwards: parsing, reading the record, retrieving
  // the block. Offset 4 is where the record starts after its size field, while the last line names
  // the block's own offset 0. Searching for the two parts leaves the text between them open.
  EXPECT_NE(
      text.find("\n--tr:Failed to parse V2 RBK block.\nCannot read V2 patch block. Offset: [4]. Size: [" +
                std::to_string(summary) + "].\nUnable to retrieve RBK block from the storage. Storage offset: [0]."),
      std::string::npos)
      << text;
}

}  // namespace data_block_reader_test
}  // namespace stglib::shared
