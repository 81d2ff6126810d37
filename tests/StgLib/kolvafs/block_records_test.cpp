// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/block/compression_spec.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::digest_bytes;
using kolvafstest::mem_stream_t;

// Builds the expected bytes of one record without calling the writer under test: the digest text
// as it stands, then the offset in 8 bytes and the length in 4. The digest size is not checked
// here, so a caller using a 16-byte format must pass exactly 16 characters to get a 28-byte
// record.
std::string record_bytes(const std::string& digest, std::uint64_t offset, std::uint32_t length) {
  stgtest::bytes_t bytes;
  stgtest::put_text(bytes, digest);
  stgtest::put_u64(bytes, offset);
  stgtest::put_u32(bytes, length);
  return std::string(bytes.begin(), bytes.end());
}

// Both directions report the bytes they handled: 16 for the digest, 8 for the offset and 4 for the
// length make 28.
TEST(BlockRecordsTest, RecordIsDigestOffsetAndLength) {
  const block_record_format_t format(16);
  mem_stream_t mem;
  EXPECT_EQ(write_block_record(*mem.stream, format, digest_bytes("0123456789abcdef"), 0x1122334455667788, 1000), 28u);
  EXPECT_EQ(mem.device->bytes, record_bytes("0123456789abcdef", 0x1122334455667788, 1000));
  // Writing left the stream at byte 28, so it must be rewound before the same record can be read
  // back.
  mem.stream->Seek(0, io::file::file_io_dev_t::kFromBegin);
  digest_t digest;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(read_block_record(*mem.stream, format, digest, offset, length), 28u);
  EXPECT_EQ(digest, digest_bytes("0123456789abcdef"));
  EXPECT_EQ(offset, 0x1122334455667788u);
  EXPECT_EQ(length, 1000u);
}

// The format asks for 32 bytes and the digest has 16. The empty device shows that the size is
// checked before the first byte goes out, so a rejected digest leaves no partial record behind.
TEST(BlockRecordsTest, DigestOfTheWrongSizeWritesNothing) {
  mem_stream_t mem;
  EXPECT_EQ(testsupport::first_msg_of([&] {
              write_block_record(*mem.stream, block_record_format_t(32), digest_bytes("0123456789abcdef"), 1, 1);
            }),
            "Unexpected size of block digest. Expected size: [32]. Specified size: [16].");
  EXPECT_TRUE(mem.device->bytes.empty());
}

TEST(BlockRecordsTest, SharedDigestsMeetInOneBlockWithBothReferences) {
  // The five filler bytes put the records at 5, 33 and 61, which tells references counted from the
  // start of the stream from those counted from the start of the table.
  const std::string image = std::string(5, 'h') + record_bytes("AAAAAAAAAAAAAAAA", 5000, 10) +
                            record_bytes("BBBBBBBBBBBBBBBB", 6000, 20) + record_bytes("AAAAAAAAAAAAAAAA", 7000, 30);
  mem_stream_t mem(image);
  mem.stream->Seek(5, io::file::file_io_dev_t::kFromBegin);
  dedup_index_t index;
  std::vector<datablock_ptr_t> first;
  std::vector<datablock_ptr_t> second;
  const block_record_format_t format(16);
  // The two calls stand for two tables that share one index. The first leaves the stream at 61,
  // right after its two records, and the second goes on from there without a seek.
  fib_blocks_reader_t::parse(*mem.stream, 2, first, format, false, &index);
  fib_blocks_reader_t::parse(*mem.stream, 1, second, format, false, &index);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  // Compares pointers: the second table holds the very object the first one created, so a change
  // of its offset is seen through both.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(first[0]->get_usage_count(), 2u);
  // The first record met keeps its offset and length.
  EXPECT_EQ(first[0]->get_offset(), 5000u);
  EXPECT_EQ(first[0]->get_length(), 10u);
  // A reference is the position of the offset field, which follows the digest, and not the start
  // of the record. The record at 5 gives 21 and the one at 61 gives 77, and these are the places
  // to rewrite when the block moves.
  EXPECT_EQ(first[0]->get_stgrefs().list(), (std::vector<std::uint64_t>{5 + 16, 5 + 56 + 16}));
  EXPECT_EQ(first[1]->get_stgrefs().list(), std::vector<std::uint64_t>{5 + 28 + 16});
  // Three records were read but they carry two distinct digests, so the index has two entries.
  EXPECT_EQ(index.size(), 2u);
}

// With a null index nothing is merged. Equal digests give two separate objects, and the second
// keeps its own offset of 7000 rather than taking over the first one's 5000.
TEST(BlockRecordsTest, WithoutAnIndexEveryRecordIsABlockOfItsOwn) {
  const std::string image = record_bytes("AAAAAAAAAAAAAAAA", 5000, 10) + record_bytes("AAAAAAAAAAAAAAAA", 7000, 30);
  mem_stream_t mem(image);
  std::vector<datablock_ptr_t> blocks;
  fib_blocks_reader_t::parse(*mem.stream, 2, blocks, block_record_format_t(16), false, nullptr);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_EQ(blocks[1]->get_offset(), 7000u);
}

// In this mode one block is added, yet the stream still ends behind the whole table at 5 * 28 =
// 140, just before the tail. Whatever follows the table can therefore be read without knowing how
// it was parsed.
TEST(BlockRecordsTest, FirstOnlyReadsOneRecordAndSkipsTheRest) {
  std::string image;
  for (int i = 0; i < 5; ++i) image += record_bytes(std::string(16, static_cast<char>('a' + i)), 1000 * i, 1);
  image += "tail";
  mem_stream_t mem(image);
  std::vector<datablock_ptr_t> blocks;
  fib_blocks_reader_t::parse(*mem.stream, 5, blocks, block_record_format_t(16), true, nullptr);
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(mem.stream->GetPosition(), 140u);
  // A count of zero must not read the one record this mode otherwise takes. The position stays at
  // 140 and the block from the earlier call stays in the vector.
  fib_blocks_reader_t::parse(*mem.stream, 0, blocks, block_record_format_t(16), true, nullptr);
  EXPECT_EQ(mem.stream->GetPosition(), 140u);
  EXPECT_EQ(blocks.size(), 1u);
}

// One whole record is followed by 20 bytes, enough for a digest but for just 4 of the 8 offset
// bytes, so the failure comes with one record processed. The largest 32-bit count shows that the
// parser gets as far as the missing bytes whatever the count claims.
TEST(BlockRecordsTest, CutShortRecordsNameHowManyWereRead) {
  const std::string image = record_bytes("AAAAAAAAAAAAAAAA", 1, 1) + std::string(20, 'x');
  mem_stream_t mem(image);
  std::vector<datablock_ptr_t> blocks;
  const std::string text = testsupport::what_of(
      [&] { fib_blocks_reader_t::parse(*mem.stream, 0xFFFFFFFF, blocks, block_record_format_t(16), false, nullptr); });
  EXPECT_NE(text.find("Failed to parse FIB table. Processed block records number: [1]. Total block records number: "
                      "[4294967295]."),
            std::string::npos)
      << text;
}

// The records are new and hold no references, so the lists checked at the end come from this save
// alone. Saving the same block twice writes it twice and adds one reference for each place.
TEST(BlockRecordsTest, WriterRecordsFreshReferences) {
  auto a = std::make_shared<datablock_rec_t>(digest_bytes("AAAAAAAAAAAAAAAA"), 100, 5);
  auto b = std::make_shared<datablock_rec_t>(digest_bytes("BBBBBBBBBBBBBBBB"), 200, 6);
  mem_stream_t mem("xyz");
  mem.stream->Seek(3, io::file::file_io_dev_t::kFromBegin);
  fib_blocks_writer_t::save(*mem.stream, {a, b, a}, block_record_format_t(16));
  EXPECT_EQ(mem.device->bytes, "xyz" + record_bytes("AAAAAAAAAAAAAAAA", 100, 5) +
                                   record_bytes("BBBBBBBBBBBBBBBB", 200, 6) + record_bytes("AAAAAAAAAAAAAAAA", 100, 5));
  // The table starts at 3 and the offset field lies 16 bytes into each 28-byte record: 3 + 16 =
  // 19, 31 + 16 = 47 and 59 + 16 = 75.
  EXPECT_EQ(a->get_stgrefs().list(), (std::vector<std::uint64_t>{19, 75}));
  EXPECT_EQ(b->get_stgrefs().list(), std::vector<std::uint64_t>{47});
}

// Zero and 3145728, which is 3 * 1048576, are accepted, while 1048577 is one byte past a boundary
// and is refused. The message runs the number straight into the location text, with no separator.
TEST(BlockRecordsTest, StreamPositionsMustBeWholeBlocks) {
  EXPECT_NO_THROW(check_stream_pos(0));
  EXPECT_NO_THROW(check_stream_pos(3145728));
  EXPECT_EQ(testsupport::first_msg_of([] { check_stream_pos(1048577); }),
            "invalid stream pos: 1048577stglib/kolvafs/storage:242");
}

// Asking twice for one size gives the same object. A standard marker must match in length as well
// as in content, so 17 bytes of 0xFF do not pass for a 16-byte marker, and the zero check is just
// as strict about length.
TEST(BlockRecordsTest, StopMarkersAreExactlyDBytes) {
  const auto marker = rbk_stop_markers_t::instance(16);
  EXPECT_EQ(rbk_stop_markers_t::instance(16), marker);
  EXPECT_TRUE(marker->is_standard(std::vector<std::uint8_t>(16, 0xFF)));
  EXPECT_FALSE(marker->is_standard(std::vector<std::uint8_t>(17, 0xFF)));
  // A single differing byte in the middle shows that the whole marker is compared and not just its
  // ends.
  std::vector<std::uint8_t> almost(16, 0xFF);
  almost[7] = 0xFE;
  EXPECT_FALSE(marker->is_standard(almost));
  EXPECT_TRUE(marker->is_zero(std::vector<std::uint8_t>(16, 0)));
  EXPECT_FALSE(marker->is_zero(std::vector<std::uint8_t>(15, 0)));
  EXPECT_TRUE(
      testsupport::same_bytes(rbk_stop_markers_t::instance(32)->get_bytes(), std::vector<std::uint8_t>(32, 0xFF)));
}

// Storages of both digest sizes ask for their marker at once: each must get a whole marker of
// its own size, never one another thread is replacing.
TEST(BlockRecordsStressTest, StopMarkersOfTwoSizesAskedForFromManyThreads) {
  // The threads only count mismatches, which needs an atomic because they may add at the same
  // time. The one expectation runs on the main thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the thread may still be
    // starting. The counter can be captured by reference because it outlives the threads, which
    // are joined below.
    threads.emplace_back([t, &wrong] {
      // Even threads ask for 16 bytes and odd ones for 32, so two threads of each size run against
      // two of the other.
      const std::uint32_t size = t % 2 == 0 ? 16 : 32;
      const std::vector<std::uint8_t> expected(size, 0xFF);
      for (int i = 0; i < 2000; ++i) {
        const auto marker = rbk_stop_markers_t::instance(size);
        if (marker->get_size() != size || marker->get_bytes() != expected || !marker->is_standard(expected)) ++wrong;
      }
    });
  }
  // Joining comes before the count is read, so it is final, and before the vector is destroyed,
  // since destroying a joinable std::thread ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Asking again for a form or a digest must return the same pointer, which shows that the first
// result was kept and no second conversion or calculation took place.
TEST(BlockPropsTest, FormsAreConvertedOnceFromTheSourceAndTheDigestIsComputedOnce) {
  alglib::compress::buf_compress_transformator_t converter(kLegacyBlockSize);
  std::unique_ptr<alglib::calc::digest_engine_t> engine(alglib::calc::CreateDigestEngine("md5"));
  const std::string plain = stgtest::patterned(5000);
  stg_block_props_t block(0x200000, plain.data(), plain.size());
  // The ordinal number follows from the offset: 0x200000 is 2 * 1048576, so this is block 2.
  EXPECT_EQ(block.get_identity().GetBlockId(), 2u);
  EXPECT_EQ(block.get_length(), 5000u);
  // A block made from raw data has no stored digest. One taken from a record hands on the digest
  // of that record, as the next test shows.
  EXPECT_FALSE(block.get_stored_digest());
  const auto zlib = block.get_compressed(io::block::kCompressionZlibHigh, converter);
  EXPECT_EQ(block.get_compressed(io::block::kCompressionZlibHigh, converter), zlib);
  EXPECT_LT(zlib->GetDataSize(), plain.size());
  const auto none = block.get_compressed(io::block::kCompressionNone, converter);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(none->GetData()), none->GetDataSize()), plain);
  const auto digest = block.get_digest(*engine, converter);
  // The digest is that of the plain bytes, although a compressed form was asked for first.
  EXPECT_EQ(kolvafstest::hex_of(*digest), kolvafstest::md5_hex(plain));
  EXPECT_EQ(block.get_digest(*engine, converter), digest);
}

TEST(BlockPropsTest, RecordSourceKeepsItsHistoryAndGivesThePlainForm) {
  alglib::compress::buf_compress_transformator_t converter(kLegacyBlockSize);
  const std::string plain = stgtest::patterned(3000, 2);
  stg_block_props_t source(0, plain.data(), plain.size());
  const auto compressed = source.get_compressed(io::block::kCompressionZlibLow, converter);
  io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  // The digest is made up and does not match the data, so getting it back at the end proves that
  // it was passed through and not computed.
  record->Set(io::block::block_identity_t(1, 0x100000, 3000), std::make_shared<digest_t>(digest_bytes("D")),
              compressed);
  stg_block_props_t block(record);
  // The compressed buffer carries its history, so the block sees that it already has the wanted
  // form and returns that very buffer instead of compressing again.
  EXPECT_EQ(block.get_compressed(io::block::kCompressionZlibLow, converter), compressed);
  const auto back = block.get_uncompressed(converter);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->GetData()), back->GetDataSize()), plain);
  EXPECT_EQ(*block.get_stored_digest(), digest_bytes("D"));
}

TEST(BlockPropsTest, FailedConversionNamesTheBlockAndType) {
  alglib::compress::buf_compress_transformator_t converter(kLegacyBlockSize);
  const std::string junk = "not a zlib stream";
  auto buffer = std::make_shared<io::block::buf_t>(junk.size(), junk.data());
  // The history claims zlib for bytes that are not zlib. Turning them into Lz4 means unpacking
  // them first, and that step fails.
  buffer->GetHistory().Push(io::block::kCompressionZlibHigh);
  io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  record->Set(io::block::block_identity_t(0, 0, 17), nullptr, buffer);
  stg_block_props_t block(record);
  const std::string text = testsupport::what_of([&] { block.get_compressed(io::block::kCompressionLz4, converter); });
  // The identity in the message comes from the record, including its size of 17, so a failure can
  // be traced to one block in the storage.
  EXPECT_NE(text.find("Failed to retrieve compressed storage block. Block: [Ordinal number: 0, offset: 0, size: 17]. "
                      "Compression type: [Lz4]."),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace stglib::kolvafs
