// SPDX-License-Identifier: GPL-3.0-or-later
// The write side's block lists cut into the areas a FIB recorder processes. Zero-block digests
// are the MD5 digests of all-zero blocks, written down here, not computed by the code under test.
#include "StgLib/stglib/synthesized/synthetic_write_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/area/area_list.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized {
namespace synthetic_write_buffers_test {

constexpr std::uint64_t kBlock = 65536;
constexpr std::uint64_t kShort = 30000;
constexpr const char* kZeroBlockMd5 = "fcd6bcb56c1689fcef28b57c22475bad";  // 65536 zero bytes
constexpr const char* kZeroShortMd5 = "429243242c23867fefa7eab7438747f8";  // 30000 zero bytes

// Takes two digits per byte; an odd last digit would be dropped and an empty string gives an empty
// vector. Values above 7f become negative where char is signed, with the same bits.
pool::byte_vector_t from_hex(const std::string& hex) {
  pool::byte_vector_t bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string text_of(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("block", seed, size); }

// A record of block `id` holding `bytes` as its prepared buffer; a digest only when one is given.
io::block::BlockRecPtr record_of(std::uint64_t id, std::uint64_t length, const std::string& bytes,
                                 const std::string& digestHex, const std::vector<std::uint8_t>& history = {}) {
  // The buffer's size is independent of the block's length: a compressed block can hold 4000 bytes
  // and stand for 65536.
  auto buffer = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
  // Each code names one format applied to the bytes. An empty history means that they are plain.
  for (const std::uint8_t code : history) buffer->GetHistory().Push(code);
  io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  // An empty text yields a null pointer and not a digest of no bytes, which is how a record
  // without a digest is told apart.
  const io::block::digest_bytes_ptr_t digest =
      digestHex.empty() ? nullptr : std::make_shared<pool::byte_vector_t>(from_hex(digestHex));
  // The offset follows from the id, so a repeated or low id is enough to make a list with
  // overlapping or misplaced blocks.
  record->Set(io::block::block_identity_t(id, id * kBlock, length), digest, buffer);
  return record;
}

// The digest is made up and does not belong to the bytes. It merely has to differ from the
// zero-block digests for the block to count as data.
io::block::BlockRecPtr data_record(std::uint64_t id, std::uint64_t length) {
  return record_of(id, length, text_of(id, length), "00112233445566778899aabbccddeeff");
}

// The digest is passed apart from the length, so that zero bytes can be paired with the digest of
// a zero block of another length.
io::block::BlockRecPtr zero_record(std::uint64_t id, std::uint64_t length, const char* digestHex) {
  return record_of(id, length, std::string(length, '\0'), digestHex);
}

struct expected_area_t {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t length;
};

void expect_areas(const std::vector<io::area::area_ptr_t>& areas, const std::vector<expected_area_t>& expected) {
  // Ends the helper on a count mismatch, which keeps the loop from indexing past the end of the
  // expected list.
  ASSERT_EQ(areas.size(), expected.size());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "area " << i);
    EXPECT_EQ(areas[i]->GetType(), expected[i].type);
    EXPECT_EQ(areas[i]->GetOffset(), expected[i].offset);
    EXPECT_EQ(areas[i]->GetLength(), expected[i].length);
    // The areas carry id 0, not the 7 that Split gives to the list they are cut from.
    EXPECT_EQ(areas[i]->GetId(), 0u);
  }
}

class SyntheticWriteBuffersTest : public testing::Test {
 protected:
  std::vector<io::area::area_ptr_t> Split(std::uint64_t offset, std::uint64_t size,
                                          const std::vector<io::block::BlockRecPtr>& records) {
    io::area::area_t list;
    // The range is set before the records are appended. Whatever part of it the blocks leave
    // uncovered turns into filler areas.
    list.Reset(7, offset, size);
    for (const auto& record : records) list.AppendBlock(record);
    std::vector<io::area::area_ptr_t> areas;
    m_buffers.SplitToAreas(list, areas);
    return areas;
  }

  // The block size is the upper limit for the length of a block in the lists.
  CSyntheticWriteBuffers m_buffers{kBlock};
};

TEST_F(SyntheticWriteBuffersTest, GapsAtTheStartInTheMiddleAndAtTheEndBecomeUnchangedFillerAreas) {
  using io::area::kAreaData;
  using io::area::kAreaUnchanged;
  // A gap becomes one area however many blocks it spans. In the first case the range is [65536,
  // 458752); after block 4, which ends at 327680, the remaining 131072 bytes form a single filler
  // of two blocks. An empty range gives no area, not one of length 0.
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint64_t size;
    std::vector<std::uint64_t> blocks;
    std::vector<expected_area_t> areas;
  } cases[] = {
      {"gaps everywhere",
       kBlock,
       6 * kBlock,
       {2, 4},
       {{kAreaUnchanged, kBlock, kBlock},
        {kAreaData, 2 * kBlock, kBlock},
        {kAreaUnchanged, 3 * kBlock, kBlock},
        {kAreaData, 4 * kBlock, kBlock},
        {kAreaUnchanged, 5 * kBlock, 2 * kBlock}}},
      {"blocks end to end", 0, 2 * kBlock, {0, 1}, {{kAreaData, 0, kBlock}, {kAreaData, kBlock, kBlock}}},
      {"only a gap", 3 * kBlock, 5 * kBlock, {}, {{kAreaUnchanged, 3 * kBlock, 5 * kBlock}}},
      {"nothing", 3 * kBlock, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<io::block::BlockRecPtr> records;
    for (const std::uint64_t id : c.blocks) records.push_back(data_record(id, kBlock));
    expect_areas(Split(c.offset, c.size, records), c.areas);
  }
}

TEST_F(SyntheticWriteBuffersTest, ABlockWithTheZeroBlockDigestOfItsLengthBecomesASparseFillerArea) {
  using io::area::kAreaData;
  using io::area::kAreaSparse;
  const auto areas = Split(0, 3 * kBlock + kShort,
                           {zero_record(0, kBlock, kZeroBlockMd5), data_record(1, kBlock),
                            zero_record(2, kBlock, kZeroShortMd5), zero_record(3, kShort, kZeroShortMd5)});
  // Block 2 holds zeros but names the digest of a zero block of another length: it stays data.
  expect_areas(areas, {{kAreaSparse, 0, kBlock},
                       {kAreaData, kBlock, kBlock},
                       {kAreaData, 2 * kBlock, kBlock},
                       {kAreaSparse, 3 * kBlock, kShort}});
  // Areas 0 and 3 are the sparse ones. Each wraps exactly one block and keeps its id, offset and
  // length, so the short block 3 stays 30000 bytes long.
  for (const std::size_t i : {0u, 3u}) {
    const auto filler = std::dynamic_pointer_cast<io::area::CFillerArea>(areas[i]);
    ASSERT_NE(filler, nullptr);
    ASSERT_EQ(filler->GetBlocksCount(), 1u);
    const io::block::fib_block_ref_t block = filler->GetFibBlock(0);
    EXPECT_TRUE(block->IsSparse());
    EXPECT_EQ(block->GetIdentity(), io::block::block_identity_t(i, i * kBlock, i == 0 ? kBlock : kShort));
  }

  // The short zero block's digest does not pass for one of the full length, nor the other way round.
  expect_areas(Split(0, kShort, {zero_record(0, kShort, kZeroBlockMd5)}), {{kAreaData, 0, kShort}});
  // Neighbouring zero blocks stay separate areas, unlike a gap, which is merged into one.
  expect_areas(Split(0, 2 * kBlock, {zero_record(0, kBlock, kZeroBlockMd5), zero_record(1, kBlock, kZeroBlockMd5)}),
               {{kAreaSparse, 0, kBlock}, {kAreaSparse, kBlock, kBlock}});
}

TEST_F(SyntheticWriteBuffersTest, ADataAreaCarriesTheBlocksBytesCompressionAndDigest) {
  // Bytes in a compressed form (the history names the format) are carried as they are.
  const std::string stored = text_of(5, 4000);
  // 4000 stored bytes stand for a block of 65536. The single history code 7 is what the area must
  // report as its compression.
  const io::block::BlockRecPtr compressed = record_of(0, kBlock, stored, "0102030405060708090a0b0c0d0e0f10", {7});
  const auto areas = Split(0, kBlock + kShort, {compressed, record_of(1, kShort, "", "")});
  ASSERT_EQ(areas.size(), 2u);

  const auto first = std::dynamic_pointer_cast<io::area::CDataArea>(areas[0]);
  ASSERT_NE(first, nullptr);
  const io::block::fib_block_ref_t block = first->GetFibBlock(0);
  EXPECT_EQ(block->GetIdentity(), io::block::block_identity_t(0, 0, kBlock));
  io::block::CDataBlock& data = block->GetDataBlock();
  // The data size is the length of the block it stands for, while the content buffer checked below
  // has the 4000 stored bytes.
  EXPECT_EQ(data.GetDataSize(), kBlock);
  EXPECT_EQ(data.GetCompression(), 7);
  const io::block::CContentBuf* content = data.GetContentBuf();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()), stored);
  ASSERT_TRUE(data.HasDigest());
  EXPECT_EQ(data.GetDigest(), from_hex("0102030405060708090a0b0c0d0e0f10"));
  // The write side's records carry plain or compressed bytes only: never a key set.
  EXPECT_FALSE(data.IsEncrypted());

  // A block without a digest is data, also when its buffer is empty.
  const auto second = std::dynamic_pointer_cast<io::area::CDataArea>(areas[1]);
  ASSERT_NE(second, nullptr);
  const io::block::fib_block_ref_t plain = second->GetFibBlock(0);
  EXPECT_EQ(plain->GetIdentity(), io::block::block_identity_t(1, kBlock, kShort));
  EXPECT_FALSE(plain->GetDataBlock().HasDigest());
  // An empty history maps to kCompressionNone.
  EXPECT_EQ(plain->GetDataBlock().GetCompression(), io::block::kCompressionNone);

  // The new FIB block owns a copy: the record's buffer may be reused at once.
  std::memset(compressed->GetBuf()->GetData(), 'x', stored.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()), stored);
}

TEST_F(SyntheticWriteBuffersTest, AListWhoseBlocksDoNotFitItsRangeIsRefusedAndAppendsNothing) {
  // In the overlap case the first block 1 ends at 131072, so the second one at 65536 comes too
  // early. Before the first block the limit is the start of the list. In the past-the-end case the
  // order is right, 65536 follows 65536, but the block would end at 131072, beyond the list's end
  // at 65636. In the last case the history has two codes where one is the limit.
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint64_t size;
    std::vector<io::block::BlockRecPtr> records;
    std::string message;
  } cases[] = {
      {"overlap",
       0,
       3 * kBlock,
       {data_record(1, kBlock), data_record(1, kBlock)},
       "Block [1] at offset [65536] of length [65536] does not follow the previous block inside the block list "
       "[0]-[196608]. Expected offset: at least [131072]."},
      {"before the start",
       2 * kBlock,
       kBlock,
       {data_record(1, kBlock)},
       "Block [1] at offset [65536] of length [65536] does not follow the previous block inside the block list "
       "[131072]-[196608]. Expected offset: at least [131072]."},
      {"past the end",
       0,
       kBlock + 100,
       {data_record(0, kBlock), data_record(1, kBlock)},
       "Block [1] at offset [65536] of length [65536] does not follow the previous block inside the block list "
       "[0]-[65636]. Expected offset: at least [65536]."},
      {"longer than a block",
       0,
       3 * kBlock,
       {data_record(0, kBlock + 1)},
       "Block [0] of the block list is longer than the block size. Length: [65537]. Block size: [65536]."},
      {"two compressions",
       0,
       2 * kBlock,
       {data_record(0, kBlock), record_of(1, kBlock, "x", "", {7, 3})},
       "The block compression history is too long: [2]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::area::area_t list;
    list.Reset(0, c.offset, c.size);
    for (const auto& record : c.records) list.AppendBlock(record);
    // The output starts with a marked area of id 9. In the cases whose first record is valid, an
    // area could have been formed before the error, and it must not be left behind here.
    std::vector<io::area::area_ptr_t> areas = {
        io::area::CFillerArea::CreateShared(9, 0, kBlock, kBlock, io::area::area_ext_info_t())};
    // The message is taken from the first exception text, then the output is compared with its
    // state before the call: one area, still the marked one.
    EXPECT_EQ(testsupport::first_msg_of([&] { m_buffers.SplitToAreas(list, areas); }), c.message);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]->GetId(), 9u);
  }
}

TEST_F(SyntheticWriteBuffersTest, AreasAreAppendedAfterThoseTheListAlreadyHolds) {
  io::area::area_t list;
  list.Reset(0, 0, 2 * kBlock);
  list.AppendBlock(data_record(1, kBlock));
  // The marked area covers [0, 65536) like the gap that follows. The output vector is extended
  // without regard to overlaps with what it already holds.
  std::vector<io::area::area_ptr_t> areas = {
      io::area::CFillerArea::CreateShared(9, 0, kBlock, kBlock, io::area::area_ext_info_t())};
  m_buffers.SplitToAreas(list, areas);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0]->GetId(), 9u);
  // The marked area is left out of the slice because its type and id differ from those the helper
  // expects.
  expect_areas({areas[1], areas[2]}, {{io::area::kAreaUnchanged, 0, kBlock}, {io::area::kAreaData, kBlock, kBlock}});
}

}  // namespace synthetic_write_buffers_test
}  // namespace stglib::synthesized
