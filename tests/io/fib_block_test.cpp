// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/block/block_identity.h"
#include "io/block/block_rec.h"
#include "io/block/fib_block.h"
#include "io/block/zero_block_digest.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace fib_block_test {

using io::block::block_geometry_t;
using io::block::block_identity_t;
using io::block::BlockRecPool;
using io::block::BlockRecPtr;
using io::block::CDataBlock;
using io::block::CFibBlock;
using io::block::digest_ref_t;
using io::block::fib_block_ref_t;
using testing::HasSubstr;

// 1048576 bytes, or 0x100000, the figure that turns up in the expected texts and wire bytes below.
constexpr std::uint64_t kBlock = 1024 * 1024;

using testsupport::what_of;

// Works for any type with a const Serialize(stream), so identities, records and FIB blocks can be
// compared byte for byte.
template <class T>
std::string serialised(const T& value) {
  io::mem_stream_tt<> out;
  value.Serialize(out);
  return test::stream_bytes(out);
}

// Block counts round up, so one byte past three full blocks makes a fourth. A disk of 2.5 blocks
// has a last block, id 2, of half the usual length.
TEST(BlockGeometry, CountsAndLengthsOfBlocks) {
  const block_geometry_t geometry(kBlock);
  EXPECT_EQ(geometry.GetBlocksCount(0), 0u);
  EXPECT_EQ(geometry.GetBlocksCount(1), 1u);
  EXPECT_EQ(geometry.GetBlocksCount(3 * kBlock), 3u);
  EXPECT_EQ(geometry.GetBlocksCount(3 * kBlock + 1), 4u);
  EXPECT_EQ(geometry.OffsetToBlock(3 * kBlock + 5), std::make_pair(std::uint64_t{3}, std::uint64_t{5}));
  EXPECT_EQ(geometry.GetBlockLength(2, 2 * kBlock + kBlock / 2), kBlock / 2);
  EXPECT_EQ(geometry.GetBlockLength(1, 2 * kBlock + kBlock / 2), kBlock);
  // A disk of exactly two blocks has ids 0 and 1. Id 2 starts at the disk's end and is refused
  // here, though GetBlockRange below accepts it.
  EXPECT_EQ(what_of([&] { geometry.GetBlockLength(2, 2 * kBlock); }),
            "Invalid block id. Block id: [2]. Disk size: [2097152].");

  // The value 99 is a marker: it shows that the successful call really writes both outputs,
  // including a length of zero.
  std::uint64_t offset = 99;
  std::uint64_t length = 99;
  EXPECT_TRUE(geometry.GetBlockRange(2, 2 * kBlock, offset, length));
  EXPECT_EQ(offset, 2 * kBlock);
  EXPECT_EQ(length, 0u);
  // Block 3 would start beyond the end of the disk. The call returns false and the offset keeps
  // the value of the previous call.
  EXPECT_FALSE(geometry.GetBlockRange(3, 2 * kBlock, offset, length));
  EXPECT_EQ(offset, 2 * kBlock);
  // Multiplying this block id by the block size overflows 64 bits; a wrapped product could pass
  // for an offset inside the disk.
  EXPECT_FALSE(geometry.GetBlockRange(UINT64_MAX, UINT64_MAX, offset, length)) << "no wrap-around";
  // A zero block size is refused at construction, since the block arithmetic has to divide by it.
  EXPECT_THROW(block_geometry_t(0), exc::runtime_exc_t);
}

TEST(BlockIdentity, SerialisesTwentyBytesAndPrints) {
  const block_identity_t identity(2, 0x200000, 0x100000);
  // The layout is little-endian: eight bytes of id, eight of offset, four of length. 0x20 is at
  // index 10, the third byte of the offset, and 0x10 at index 18, the third byte of the length.
  EXPECT_EQ(serialised(identity), test::bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}));
  EXPECT_EQ(identity.ToString(), "Ordinal number: 2, offset: 2097152, size: 1048576");
  // The length is held in 64 bits but written in four bytes, so 2^32 is the first value that does
  // not fit. It has to fail rather than be written as 0.
  EXPECT_THAT(what_of([] { serialised(block_identity_t(0, 0, std::uint64_t{1} << 32)); }),
              HasSubstr("Failed to serialize block identity."));
}

TEST(BlockRecord, WithoutDigestAndBufferIsTwentyEightBytes) {
  BlockRecPtr record = BlockRecPtr::Create();
  record->SetIdentity(block_identity_t(1, kBlock, 10));
  // After the 20 identity bytes come two four-byte zeros, one for the absent digest and one for
  // the absent buffer: 20 + 4 + 4 = 28.
  EXPECT_EQ(serialised(*record), serialised(block_identity_t(1, kBlock, 10)) + test::bytes({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BlockRecord, RoundTripsDigestAndBuffer) {
  BlockRecPtr record = BlockRecPtr::Create();
  auto buffer = std::make_shared<io::block::buf_t>(3, "abc");
  buffer->GetHistory().Push(7);
  record->Set(pool::byte_vector_t{'d', 'g'}, 4, 4 * kBlock, 3, buffer);
  const std::string bytes = serialised(*record);
  // The digest follows the identity at index 20 as a four-byte length and its bytes. The next
  // field reads 1 although the buffer holds three bytes, so it is not the data length.
  EXPECT_EQ(bytes.substr(20, 10), test::bytes({2, 0, 0, 0, 'd', 'g', 1, 0, 0, 0}));

  BlockRecPtr copy = BlockRecPtr::Create();
  copy->Deserialize(*test::stream_over(bytes));
  EXPECT_EQ(copy->GetIdentity(), record->GetIdentity());
  EXPECT_EQ(*copy->GetAttachedRef(), pool::byte_vector_t({'d', 'g'}));
  EXPECT_EQ(copy->GetPreallocatedBuf()->GetDataSize(), 3u);
  EXPECT_TRUE(copy->GetBuf()->GetHistory().Equals(buffer->GetHistory()));
}

TEST(BlockRecord, ReadingZeroLengthsDropsDigestAndBuffer) {
  BlockRecPtr record = BlockRecPtr::Create();
  // The record is filled first, so the test can tell a read that clears old contents from one that
  // merely leaves absent fields alone. Reused records depend on this.
  record->Set(pool::byte_vector_t{'d'}, 0, 0, 1, std::make_shared<io::block::buf_t>());
  const std::string wire = serialised(block_identity_t(0, 0, 1)) + test::bytes({0, 0, 0, 0, 0, 0, 0, 0});
  record->Deserialize(*test::stream_over(wire));
  EXPECT_EQ(record->GetAttachedRef(), nullptr);
  EXPECT_EQ(record->GetBuf(), nullptr);
  // GetBuf returns null for a missing buffer, while GetPreallocatedBuf throws, so callers of the
  // latter need no null check.
  EXPECT_EQ(what_of([&] { record->GetPreallocatedBuf(); }), "Block doesn't contain preallocated buffer.");
}

TEST(BlockRecord, ADamagedDigestLengthIsRefusedWithTheIdentityRead) {
  BlockRecPtr record = BlockRecPtr::Create();
  // The digest length bytes read as 0x7FFFFFFF, or 2147483647, with a single byte behind them. The
  // identity comes earlier on the wire, which is why the error can name block 9.
  const std::string wire = serialised(block_identity_t(9, 0, 1)) + test::bytes({0xFF, 0xFF, 0xFF, 0x7F, 'x'});
  const std::string error = what_of([&] { record->Deserialize(*test::stream_over(wire)); });
  EXPECT_THAT(error, HasSubstr("than expected (2147483647)"));
  EXPECT_THAT(error,
              HasSubstr("Failed to unserialize file block. Block identity: [Ordinal number: 9, offset: 0, size: 1]."));
}

TEST(BlockRecordPool, KeepsTenRecordsAndHandsThemOutEmpty) {
  BlockRecPool& pool = BlockRecPool::Instance();
  // The pool is a shared singleton, so records left by earlier tests would upset the count of ten.
  pool.Clear();
  {
    // The vector keeps the eleven records alive together. Released one at a time, a single record
    // could be recycled on each pass and the limit would not be reached.
    std::vector<BlockRecPtr> records;
    for (int i = 0; i < 11; ++i) {
      records.push_back(BlockRecPtr::Create());
      records.back()->Set(pool::byte_vector_t{'x'}, i, 0, 1, std::make_shared<io::block::buf_t>());
    }
    // Records go back in the order 0 to 10. Ids 0 to 9 fill the pool and id 10 finds it full, so
    // id 9 is on top for the next Create.
    for (BlockRecPtr& record : records) record.Reset();
  }
  EXPECT_EQ(pool.GetPooledCount(), 10u) << "the eleventh record is destroyed";
  BlockRecPtr again = BlockRecPtr::Create();
  EXPECT_EQ(again->GetBuf(), nullptr);
  EXPECT_EQ(again->GetAttachedRef(), nullptr);
  EXPECT_EQ(again->GetIdentity().GetBlockId(), 9u) << "last in, first out; the identity stays until set";
  BlockRecPtr shared = again;
  // Reset drops just this reference. The record must not return to the pool while the second one
  // still holds it.
  again.Reset();
  EXPECT_NE(shared.Get(), nullptr);
}

TEST(BlockDescriptor, KnowsWhatItDescribes) {
  io::block::block_descriptor_t none;
  EXPECT_EQ(what_of([&] { none.GetIdentity(); }), "Block descriptor is not initialized.");
  // With an identity alone the descriptor can answer GetIdentity but not GetBlockRec. Once a
  // record is attached, the record's identity wins: id 5 replaces id 1.
  io::block::block_descriptor_t named(block_identity_t(1, 2, 3));
  EXPECT_TRUE(named.IsIdentityOnly());
  EXPECT_EQ(named.GetIdentity().GetOffset(), 2u);
  EXPECT_EQ(what_of([&] { named.GetBlockRec(); }), "Block descriptor  does not refers to data-block.");
  BlockRecPtr record = BlockRecPtr::Create();
  record->SetIdentity(block_identity_t(5, 6, 7));
  named.SetBlockRec(record);
  EXPECT_EQ(named.GetIdentity().GetBlockId(), 5u);
  EXPECT_EQ(named.GetBlockRec().Get(), record.Get());
}

TEST(FibBlock, SparseBlockIsTwentyFourBytesAndSaysSo) {
  fib_block_ref_t sparse = io::block::CreateSparseFibBlock(kBlock, 1, 100);
  EXPECT_EQ(serialised(*sparse), serialised(block_identity_t(1, kBlock, 100)) + test::bytes({0, 0, 0, 0}));
  // GetSerializedSize leaves out the 20 identity bytes: it gives 4, while 24 bytes are written.
  EXPECT_EQ(sparse->GetSerializedSize(), 4u);
  EXPECT_EQ(sparse->ToString(), "Block ID:[1],offset:[1048576],size:[100],Sparse block");
  EXPECT_EQ(what_of([&] { sparse->GetDataBlock(); }), "Sparse block does not have attached data-block.");
  EXPECT_TRUE(sparse->GetDataBlockRef().IsEmpty());
}

TEST(FibBlock, DataBlockRoundTrip) {
  fib_block_ref_t block = io::block::CreateFibBlock(0, 0, test::make_content("abc"));
  EXPECT_EQ(block->GetIdentity().GetLength(), 3u);
  EXPECT_EQ(block->ToString(), "Block ID:[0],offset:[0],size:[3],Data block");
  const std::string bytes = serialised(*block);
  // The identity takes 20 bytes, the next field 4 and the data block 23. As with a sparse block,
  // GetSerializedSize counts what follows the identity, here 27.
  EXPECT_EQ(bytes.size(), 20u + 4u + 23u);
  EXPECT_EQ(block->GetSerializedSize(), 4u + 23u);
  fib_block_ref_t read = CFibBlock::Deserialize(*test::stream_over(bytes));
  EXPECT_EQ(read->GetIdentity(), block->GetIdentity());
  EXPECT_EQ(test::content_text(*read->GetDataBlock().GetContentBuf()), "abc");
  // Thirty bytes hold the identity, the four-byte field and 6 of the data block's 23 bytes, so the
  // failure comes inside the data block.
  EXPECT_THAT(what_of([&] { CFibBlock::Deserialize(*test::stream_over(bytes.substr(0, 30))); }),
              HasSubstr("Failed to unserialize FIB block."));
  EXPECT_EQ(what_of([] { io::block::CreateFibBlock(0, 0, io::block::content_ref_t()); }), "nullptr");
}

TEST(FibBlock, CloneIsIndependentOfItsSource) {
  fib_block_ref_t block = io::block::CreateFibBlock(0, 0, test::make_content("abc"));
  fib_block_ref_t clone = block->Clone();
  test::fake_compressor_t lz4(7);
  // Compress changes the clone's data block in place. If the two shared content, the source would
  // no longer give 0xFF and "abc" below.
  clone->GetDataBlock().Compress(lz4);
  EXPECT_EQ(block->GetDataBlock().GetCompression(), 0xFF);
  EXPECT_EQ(test::content_text(*block->GetDataBlock().GetContentBuf()), "abc");
  EXPECT_TRUE(io::block::CreateSparseFibBlock(0, 0, 5)->Clone()->IsSparse());
}

TEST(FibBlock, BlockRecordsAndFibBlocksConvertBothWays) {
  // The compression value 7 passed here becomes the record's history, printed as "Lz4". The key
  // argument is null, and the digest 'h' has to come through the conversion unchanged.
  io::block::data_block_ref_t data = CDataBlock::Create(3, 7, test::make_content(test::bytes({7}) + "abc"),
                                                        pool::pooled_buffer_t(pool::byte_vector_t{'h'}), nullptr);
  fib_block_ref_t block = io::block::CreateFibBlock(2 * kBlock, 2, data);
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  const io::block::zero_block_digest_t zeros(kBlock, calc);
  BlockRecPtr record = io::block::MakeBlockRec(zeros, block, kBlock);
  EXPECT_EQ(record->GetIdentity(), block->GetIdentity());
  EXPECT_EQ(*record->GetAttachedRef(), pool::byte_vector_t{'h'});
  EXPECT_EQ(record->GetBuf()->GetHistory().ToString(), "Lz4");
  fib_block_ref_t back = io::block::MakeFibBlock(record);
  // Comparing the serialised forms covers identity and data block in one check, so a field lost in
  // either conversion shows up if it is written.
  EXPECT_EQ(serialised(*back), serialised(*block));

  // A record for a sparse block is filled in as real zeros: a 100-byte buffer, the digest of 100
  // zero bytes and an empty compression history.
  fib_block_ref_t sparse = io::block::CreateSparseFibBlock(0, 0, 100);
  BlockRecPtr zeroRecord = io::block::MakeBlockRec(zeros, sparse, kBlock);
  EXPECT_EQ(*zeroRecord->GetAttachedRef(), test::fnv_digest(std::string(100, '\0')));
  EXPECT_EQ(zeroRecord->GetBuf()->GetDataSize(), 100u);
  EXPECT_EQ(zeroRecord->GetBuf()->GetHistory().GetSize(), 0u);

  // The history now has two entries, but a data block is created with a single compression value,
  // so the conversion back has to refuse.
  record->GetBuf()->GetHistory().Push(2);
  EXPECT_EQ(what_of([&] { io::block::MakeFibBlock(record); }), "The block compression history is too long: [2].");
}

// A sparse block's length sizes the record's zero buffer and digest: one above the block size
// (a damaged length from metadata or a peer) is refused before anything is allocated.
TEST(FibBlock, BlockRecordRefusesASparseBlockLongerThanTheBlockSize) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  const io::block::zero_block_digest_t zeros(kBlock, calc);
  const fib_block_ref_t huge = io::block::CreateSparseFibBlock(0, 0, std::uint64_t{1} << 40);
  EXPECT_EQ(what_of([&] { io::block::MakeBlockRec(zeros, huge, kBlock); }),
            "Sparse block is longer than the block size. Block length: [1099511627776]. Block size: [" +
                std::to_string(kBlock) + "].");
  // A length equal to the block size is still accepted; the limit refuses just what lies above it.
  const fib_block_ref_t whole = io::block::CreateSparseFibBlock(0, 0, kBlock);
  EXPECT_EQ(io::block::MakeBlockRec(zeros, whole, kBlock)->GetBuf()->GetDataSize(), kBlock);
}

TEST(DataBlockMetrics, HoldsDigestKeySetAndLength) {
  io::block::data_block_metrics_t metrics;
  // A missing digest is an error, not an empty vector, so a caller can't mistake unassigned
  // metrics for a real digest.
  EXPECT_EQ(what_of([&] { metrics.GetDigest(); }), "Data block metrics does not contain block digest.");
  auto id = test::make_id(4);
  metrics.Assign(pool::pooled_buffer_t(pool::byte_vector_t{'a'}), id, 42);
  EXPECT_EQ(metrics.GetDigest(), pool::byte_vector_t{'a'});
  EXPECT_EQ(metrics.GetSharedMember(), id);
  EXPECT_EQ(metrics.GetLength(), 42u);
}

}  // namespace fib_block_test
