// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/area/error_area.h"
#include "io/area/filler_area.h"
#include "io/block/zero_block_digest.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace area_test {

using io::area::area_ext_info_t;
using io::area::area_ptr_t;
using io::area::CDataArea;
using io::area::CErrorArea;
using io::area::CFillerArea;
using testing::HasSubstr;

// Equals 0x1000, so in the raw records below a little-endian block size of 4096 reads as the bytes
// 0, 0x10, 0, 0 and an offset of two blocks as 0, 0x20.
constexpr std::uint64_t kBlock = 4096;

using testsupport::what_of;

// Goes through the type-dispatching serializer into a fresh stream, so the string holds exactly
// one record. Its first 43 bytes are the common header, a 4-byte type and a 39-byte extension
// record; the body of the concrete kind starts at offset 43.
std::string record_of(const area_ptr_t& area) {
  io::mem_stream_tt<> out;
  io::area::serialize_area(area, out);
  return test::stream_bytes(out);
}

// Gives the fields different values, so that a field which is dropped or swapped with its
// neighbour shows up when records are compared. reservedBytes[1] is left alone between two set
// bytes, which would expose a shift by one.
area_ext_info_t ext_with_end(std::uint64_t end) {
  area_ext_info_t ext;
  ext.SetEndPosition(end);
  ext.reserved1 = 11;
  ext.reserved2 = 22;
  ext.reserved3 = 33;
  ext.reservedBytes[0] = 1;
  ext.reservedBytes[2] = 3;
  return ext;
}

// Builds a one-block area whose data block already carries the digest "dg" and an id that makes it
// count as encrypted; the digest and crypt tests below rely on both. For ("abc", 3) the offset is
// 3 * 4096 = 12288, the length 3 and the end position 12291.
area_ptr_t data_area(const std::string& bytes, std::uint64_t blockId) {
  auto data = io::block::CDataBlock::Create(bytes.size(), 0xFF, test::make_content(bytes),
                                            pool::pooled_buffer_t(pool::byte_vector_t{'d', 'g'}), test::make_id(9));
  return std::make_shared<CDataArea>(blockId, io::block::CreateFibBlock(blockId * kBlock, blockId, data),
                                     ext_with_end(blockId * kBlock + bytes.size()));
}

// One row of the round-trip table. The area is made by a function, not stored ready-made, so that
// it is built inside the loop, where the trace already names the case.
struct area_case_t {
  const char* name;
  std::function<area_ptr_t()> make;
  // False for a kind whose extension record is written but not restored by the reader; such an
  // area cannot be expected to serialize to the same bytes again.
  bool keepsExtInfo;
};

// Round trip of each kind through bytes and back. The filler cases cover both a partial last block
// (10 * 4096 + 100 bytes) and a length that is a whole number of blocks.
TEST(AreaRecord, EveryKindComesBackEqual) {
  const area_case_t cases[] = {
      {"data", [] { return data_area("abc", 3); }, true},
      {"sparse data",
       [] { return std::make_shared<CDataArea>(5, io::block::CreateSparseFibBlock(0, 0, 100), ext_with_end(100)); },
       true},
      {"sparse filler",
       [] { return CFillerArea::CreateSparseShared(7, 2 * kBlock, 10 * kBlock + 100, kBlock, ext_with_end(1)); }, true},
      {"unchanged filler", [] { return CFillerArea::CreateShared(8, 0, 3 * kBlock, kBlock, ext_with_end(2)); }, true},
#ifndef _WIN32
      {"error", [] { return CErrorArea::CreateShared(9, 77, -5); }, false},
#endif
  };
  for (const area_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const area_ptr_t area = c.make();
    const std::string bytes = record_of(area);
    // The stream is backed by the serialized record alone, so bytes left over or read beyond the
    // end point to a writer and reader that disagree about the layout.
    auto stream = test::stream_over(bytes);
    const area_ptr_t read = io::area::deserialize_area(*stream);
    EXPECT_EQ(stream->get_remaining(), 0u) << "the record carries no length: the reader stops at its end";
    EXPECT_EQ(read->GetType(), area->GetType());
    EXPECT_EQ(read->GetId(), area->GetId());
    EXPECT_EQ(read->GetOffset(), area->GetOffset());
    EXPECT_EQ(read->GetLength(), area->GetLength());
    EXPECT_EQ(read->GetBlocksCount(), area->GetBlocksCount());
    EXPECT_EQ(read->ToString(), area->ToString());
    if (c.keepsExtInfo) {
      EXPECT_EQ(read->GetExtInfo(), area->GetExtInfo());
      // Serializing the restored area again also compares fields that the getters above do not
      // reach, such as the block size of a filler area or the contents of a data block.
      EXPECT_EQ(record_of(read), bytes);
    } else {
      EXPECT_EQ(read->GetExtInfo(), area_ext_info_t()) << "an error area comes back with a zero extension record";
    }
  }
}

// Pins the stored format byte by byte. A round trip alone would still pass if the writer and
// reader changed together, yet records written earlier would then be unreadable.
TEST(AreaRecord, FillerRecordBytesFollowTheLayout) {
  const std::string bytes =
      record_of(CFillerArea::CreateSparseShared(7, 2 * kBlock, 100, kBlock, ext_with_end(0x1234)));
  // Little-endian and without padding: type 2, then the 39-byte extension record with 11, 22, the
  // end position 0x1234 and 33 as 8-byte values and the three reserved bytes 1, 0, 3. The 32-byte
  // body follows: flag 1 (4 bytes), id 7, offset 0x2000 and length 100 (8 bytes each), block size
  // 0x1000 (4 bytes).
  const std::string expected =
      test::bytes({2,    0, 0, 0, 1, 0, 0,    0,  11, 0, 0, 0, 0, 0,   0, 0, 22, 0, 0, 0, 0, 0, 0,    0, 0x34,
                   0x12, 0, 0, 0, 0, 0, 0,    33, 0,  0, 0, 0, 0, 0,   0, 1, 0,  3, 1, 0, 0, 0, 7,    0, 0,
                   0,    0, 0, 0, 0, 0, 0x20, 0,  0,  0, 0, 0, 0, 100, 0, 0, 0,  0, 0, 0, 0, 0, 0x10, 0, 0});
  EXPECT_EQ(bytes, expected);
}

TEST(AreaRecord, DataAndErrorBodiesFollowTheLayout) {
  const std::string error = record_of(CErrorArea::CreateShared(1, 2, -1));
  // The body takes 20 bytes: the area id and file id with 8 bytes each, then the error id with 4.
  // An error id of -1 is therefore stored as four 0xFF bytes.
  EXPECT_EQ(error.size(), 43u + 20u);
  EXPECT_EQ(error.substr(43), test::bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  const area_ptr_t data = data_area("abc", 3);
  const std::string bytes = record_of(data);
  // The FIB block is serialized on its own for comparison, because a data area's body is just its
  // 8-byte id followed by that block's record. The block part therefore starts at 43 + 8 = 51.
  io::mem_stream_tt<> fib;
  data->GetFibBlock(0)->Serialize(fib);
  EXPECT_EQ(bytes.substr(0, 4), test::bytes({1, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(43, 8), test::bytes({3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(51), test::stream_bytes(fib));
}

// An unknown type is detected only after the whole 43-byte header has been read, so the stream is
// left at the first byte of the body.
TEST(AreaRecord, UnknownTypeIsRefusedAfterItsHeader) {
#ifdef _WIN32
  // The Windows build has no error areas.
  const std::uint32_t types[] = {0u, 4u, 5u, 0xFFFFFFFFu};
#else
  const std::uint32_t types[] = {0u, 5u, 0xFFFFFFFFu};
#endif
  for (std::uint32_t type : types) {
    // Four type bytes, 39 zero bytes in place of the extension record and a 4-byte body; the 4
    // bytes expected to remain below are exactly the word "body".
    const std::string record = std::string(reinterpret_cast<const char*>(&type), 4) + std::string(39, '\0') + "body";
    auto stream = test::stream_over(record);
    // The message prints the type as a signed number: 0xFFFFFFFF appears as [-1], hence the cast.
    const std::string expected = "Failed to deserialize area object because its type is unknown: [" +
                                 std::to_string(static_cast<std::int32_t>(type)) + "].";
    EXPECT_EQ(what_of([&] { io::area::deserialize_area(*stream); }), expected);
    EXPECT_EQ(stream->get_remaining(), 4u) << "type " << type << ": the extension record was consumed";
  }
}

// Header types 2 and 3 both lead to the filler reader, and the flag at the start of the body then
// decides between sparse and unchanged. The test contradicts the header on purpose, once in each
// direction.
TEST(AreaRecord, FillerBodyFlagDecidesTheKind) {
  const std::string header = test::bytes({2, 0, 0, 0}) + std::string(39, '\0');
  // Flag 0, id 0, offset 0, length 0x1000 and block size 0x1000. The header says 2 (sparse), but
  // the zero flag makes the area an unchanged one.
  const std::string body = test::bytes({0, 0, 0, 0}) + std::string(8, '\0') + std::string(8, '\0') +
                           test::bytes({0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0});
  EXPECT_EQ(io::area::deserialize_area(*test::stream_over(header + body))->GetType(), io::area::kAreaUnchanged);
  // Reuses everything behind the 4-byte flag. The value 9 shows that a nonzero flag other than 1
  // also means sparse, even under a header of type 3.
  const std::string sparseBody = test::bytes({9, 0, 0, 0}) + body.substr(4);
  const std::string unchangedHeader = test::bytes({3, 0, 0, 0}) + std::string(39, '\0');
  EXPECT_EQ(io::area::deserialize_area(*test::stream_over(unchangedHeader + sparseBody))->GetType(),
            io::area::kAreaSparse);
}

TEST(AreaRecord, DamagedFillerBodiesAreRefused) {
  const std::string header = test::bytes({2, 0, 0, 0}) + std::string(39, '\0');
  // Offset 1 with a block size of 4096. The message has to contain both the cause from the area's
  // own check and the text added by the deserializer.
  const std::string unaligned = test::bytes({1, 0, 0, 0}) + std::string(8, '\0') +
                                test::bytes({1, 0, 0, 0, 0, 0, 0, 0}) + std::string(8, '\0') +
                                test::bytes({0, 0x10, 0, 0});
  std::string error = what_of([&] { io::area::deserialize_area(*test::stream_over(header + unaligned)); });
  EXPECT_THAT(error, HasSubstr("Area is not block-aligned. Area offset: [1]. Block size: [4096]"));
  EXPECT_THAT(error, HasSubstr("Sparse/unchanged area deserialization error."));

  // A block size of zero: the 24 zero bytes are id, offset and length, so the block size is the
  // only field that can be objected to.
  const std::string zeroBlock = test::bytes({1, 0, 0, 0}) + std::string(24, '\0') + test::bytes({0, 0, 0, 0});
  EXPECT_THAT(what_of([&] { io::area::deserialize_area(*test::stream_over(header + zeroBlock)); }),
              HasSubstr("Sparse/unchanged area deserialization error."));

  // The offset is 2^64 - 4096, which is block-aligned, and the length is 8192, so their sum would
  // wrap round to 4096. The alignment check passes and the range check has to refuse it.
  const std::string wrapping = test::bytes({1, 0, 0, 0}) + std::string(8, '\0') +
                               test::bytes({0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) +
                               test::bytes({0, 0x20, 0, 0, 0, 0, 0, 0}) + test::bytes({0, 0x10, 0, 0});
  EXPECT_THAT(what_of([&] { io::area::deserialize_area(*test::stream_over(header + wrapping)); }),
              HasSubstr("Area exceeds the largest file offset."));

  // Ten bytes end inside the id: 4 for the flag and only 6 of the id's 8.
  EXPECT_THAT(what_of([&] { io::area::deserialize_area(*test::stream_over(header + unaligned.substr(0, 10))); }),
              HasSubstr("received less bytes"));
}

// GetFibBlock takes an index within the area (0 to 10 here), while GetBlockLength takes an
// absolute block id (2 to 12). The area starts at block 2 and has 41060 bytes, which round up to
// 11 blocks, so the end id 13 is exclusive.
TEST(FillerArea, SparseAreaHandsOutSparseBlocksUpToItsEnd) {
  const auto area = CFillerArea::CreateSparseShared(1, 2 * kBlock, 10 * kBlock + 100, kBlock, {});
  EXPECT_EQ(area->GetBlocksCount(), 11u);
  EXPECT_EQ(area->GetFirstBlockId(), 2u);
  EXPECT_EQ(area->GetEndBlockId(), 13u);
  const auto last = area->GetFibBlock(10);
  EXPECT_TRUE(last->IsSparse());
  // Index 10 becomes block id 2 + 10 = 12 at offset 12 * 4096. Only the 100 bytes beyond the ten
  // full blocks belong to it.
  EXPECT_EQ(last->GetIdentity(), io::block::block_identity_t(12, 12 * kBlock, 100));
  EXPECT_EQ(area->GetFibBlock(0)->GetIdentity(), io::block::block_identity_t(2, 2 * kBlock, kBlock));
  EXPECT_EQ(what_of([&] { area->GetFibBlock(11); }),
            "The specified block (11) is located out of the sparse area ([8192]-[41060]).");
  EXPECT_EQ(area->GetBlockLength(12), 100u);
  EXPECT_EQ(area->GetLastBlockLength(), 100u);
  EXPECT_EQ(area->GetBlockLength(2), kBlock);
  EXPECT_EQ(
      what_of([&] { area->GetBlockLength(1); }),
      "Requested block is out of filler area bounds. Block id [1]. Area start block id [2]. Area blocks num [11].");
  // Id 13 is the first one behind the area; together with id 1 above it checks both sides of the
  // range.
  EXPECT_THROW(area->GetBlockLength(13), exc::runtime_exc_t);
}

// An unchanged area has nothing to hand out, so it answers with an empty reference and, unlike a
// sparse area, does not check the index: even 1000000 raises no error.
TEST(FillerArea, UnchangedAreaHandsOutNoBlocks) {
  const auto area = CFillerArea::CreateShared(1, 0, 3 * kBlock, kBlock, {});
  EXPECT_EQ(area->GetType(), io::area::kAreaUnchanged);
  EXPECT_TRUE(area->GetFibBlock(0).IsEmpty());
  EXPECT_TRUE(area->GetFibBlock(1000000).IsEmpty());
  EXPECT_EQ(area->ToString(), "Unchanged data area. Start offset: [0], Length: [12288]. Area ID: [1].");
  // The two spaces in "Sparse  area" are part of the expected text.
  EXPECT_EQ(CFillerArea::CreateSparseShared(1, 0, 5, kBlock, {})->ToString(),
            "Sparse  area. Start offset: [0], Length: [5]. Area ID: [1].");
}

// With length 0 there is no last block, so asking for its length is an error and does not yield 0.
// The offset is a valid block boundary, so construction itself succeeds.
TEST(FillerArea, EmptyAreaHasNoLastBlock) {
  const auto area = CFillerArea::CreateSparseShared(1, kBlock, 0, kBlock, {});
  EXPECT_EQ(area->GetBlocksCount(), 0u);
  EXPECT_THROW(area->GetLastBlockLength(), exc::runtime_exc_t);
}

TEST(FillerArea, MustStartOnABlockBoundary) {
  EXPECT_EQ(what_of([] { CFillerArea(true, 1, 100, 10, kBlock); }),
            "Area is not block-aligned. Area offset: [100]. Block size: [4096]");
  // Offset 0 would suit every real block size, so this refusal is due to the zero block size
  // alone.
  EXPECT_THROW(CFillerArea(true, 1, 0, 10, 0), exc::runtime_exc_t);
}

TEST(Area, ShiftIdWrapsModuloTwoToTheSixtyFour) {
  const area_ptr_t area = CErrorArea::CreateShared(10, 0, 0);
  // The complement of 4 plus 1 is 2^64 - 4, the unsigned form of -4: adding it to 10 wraps round
  // to 6. This is how an id can be moved down through an unsigned parameter.
  area->ShiftId(~std::uint64_t{4} + 1);
  EXPECT_EQ(area->GetId(), 6u);
}

TEST(ErrorArea, DescribesItselfAndIsFoundByKind) {
  const area_ptr_t area = CErrorArea::CreateShared(1, 2, 3);
  EXPECT_EQ(area->ToString(), "Error data area. . Area id: [1]. fileId: [2]. errorId: [3].");
  // FromArea checks the kind before it hands out the error area, so a filler area and a null
  // pointer are both refused with an exception.
  EXPECT_EQ(CErrorArea::FromArea(area)->GetErrorId(), 3);
  EXPECT_EQ(what_of([] { CErrorArea::FromArea(CFillerArea::CreateShared(1, 0, 1, kBlock, {})); }),
            "Failed to get error code from ErrorArea, invalid area type: 3");
  EXPECT_THROW(CErrorArea::FromArea(nullptr), exc::runtime_exc_t);
}

// Contrasts two ways of reaching the same block: a clone owns a separate copy, while GetFibBlock
// gives a reference to the block the area itself holds.
TEST(DataArea, SharesItsFibBlockButClonesDeep) {
  const area_ptr_t area = data_area("abc", 0);
  EXPECT_EQ(area->ToString(), "Data block. Start offset: [0], Length: [3], Area ID: [0].");
  EXPECT_EQ(what_of([&] { area->GetFibBlock(1); }),
            "Data area contains only one FIB block. Invalid data-block ID: [1]");

  const area_ptr_t clone = area->Clone();
  // Built with a null id, this crypter leaves a block unencrypted, which makes its effect on the
  // initially encrypted block visible through IsEncrypted().
  auto decrypt = std::make_shared<test::fake_crypter_t>(nullptr);
  clone->Crypt(decrypt);
  EXPECT_TRUE(area->GetFibBlock(0)->GetDataBlock().IsEncrypted()) << "the source is untouched by the clone's change";
  EXPECT_EQ(clone->GetExtInfo(), area->GetExtInfo());

  // Taken before Crypt runs, so it can show that Crypt changes the block in place and does not put
  // a new one into the area.
  const auto shared = area->GetFibBlock(0);
  area->Crypt(decrypt);
  EXPECT_FALSE(shared->GetDataBlock().IsEncrypted()) << "a change through the area is seen through the reference";
}

TEST(DataArea, ProcessesOnlyWhatItShould) {
  // The numbers are the compression values that blocks report afterwards, which tells the two
  // fakes apart.
  auto lz4 = std::make_shared<test::fake_compressor_t>(7);
  auto zlib = std::make_shared<test::fake_compressor_t>(3);
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  // Built from bare content, so unlike the blocks of data_area() it starts without a digest.
  auto area = std::make_shared<CDataArea>(0, io::block::CreateFibBlock(0, 0, test::make_content("abc")));
  EXPECT_TRUE(area->NeedsDigest());
  area->CalcDigest(calc, nullptr);
  area->CalcDigest(calc, nullptr);
  EXPECT_EQ(calc->calls, 1) << "an existing digest is kept";
  EXPECT_FALSE(area->NeedsDigest());

  area->Compress(lz4, 1);
  EXPECT_EQ(area->GetFibBlock(0)->GetDataBlock().GetCompression(), 7);
  area->Compress(zlib, 1);
  EXPECT_EQ(area->GetFibBlock(0)->GetDataBlock().GetCompression(), 7) << "a compressed block keeps its compression";
  // Only the forced flag lets a block that is already compressed be compressed anew, here from 7
  // to 3.
  area->Compress(zlib, io::area::kCompressForced);
  EXPECT_EQ(area->GetFibBlock(0)->GetDataBlock().GetCompression(), 3);

  const io::block::crypto_policy_t none;
  const io::block::crypto_policy_t encrypt(true, test::make_id(1), false);
  EXPECT_FALSE(area->IsCryptRequired(none));
  EXPECT_TRUE(area->IsCryptRequired(encrypt));
  // A sparse block has no stored content, so it asks for neither encryption nor a digest, even
  // under a policy that demands encryption.
  auto sparse = std::make_shared<CDataArea>(0, io::block::CreateSparseFibBlock(0, 0, 10));
  EXPECT_FALSE(sparse->IsCryptRequired(encrypt));
  EXPECT_FALSE(sparse->NeedsDigest());
  EXPECT_EQ(sparse->GetSerializedSize(), 4u);
}

TEST(DataArea, CryptFailureNamesTheArea) {
  auto area = data_area("abc", 0);
  auto crypter = std::make_shared<test::fake_crypter_t>(nullptr);
  crypter->fail = true;
  EXPECT_THAT(what_of([&] { area->Crypt(crypter); }),
              HasSubstr("Failed to crypt data area: Data block. Start offset: [0], Length: [3], Area ID: [0]."));
}

TEST(DataArea, BlockDigestOfASparseBlockIsTheZeroBlockDigest) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  io::block::zero_block_digest_t zeros(kBlock, calc);
  auto sparse = std::make_shared<CDataArea>(0, io::block::CreateSparseFibBlock(0, 0, 100));
  // The digest covers 100 zero bytes, the block's own length, and not the full 4096 bytes of the
  // zero block.
  EXPECT_EQ(*sparse->GetBlockDigest(zeros, kBlock), test::fnv_digest(std::string(100, '\0')));
  // A data block returns its stored digest "dg"; a digest calculated from "abc" would differ. The
  // cast is needed because data_area() returns the base pointer.
  EXPECT_EQ(*std::static_pointer_cast<CDataArea>(data_area("abc", 0))->GetBlockDigest(zeros, kBlock),
            pool::byte_vector_t({'d', 'g'}));
}

// A sparse block's length comes from metadata or a peer; one above the block size would size the
// zero block: refused before any buffer is made, and the cached zero block stays as it was.
TEST(DataArea, BlockDigestRefusesASparseBlockLongerThanTheBlockSize) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  io::block::zero_block_digest_t zeros(kBlock, calc);
  const std::uint64_t huge = std::uint64_t{0xFFFFFFFF};
  auto sparse = std::make_shared<CDataArea>(0, io::block::CreateSparseFibBlock(0, 0, huge));
  EXPECT_EQ(what_of([&] { sparse->GetBlockDigest(zeros, kBlock); }),
            "Sparse block is longer than the block size. Block length: [4294967295]. Block size: [" +
                std::to_string(kBlock) + "].");
  EXPECT_EQ(zeros.GetCachedSize(), static_cast<std::int64_t>(kBlock));
  // A length equal to the block size is the largest one accepted. It also shows that the zero
  // block still works after the refusal.
  auto whole = std::make_shared<CDataArea>(0, io::block::CreateSparseFibBlock(0, 0, kBlock));
  EXPECT_EQ(*whole->GetBlockDigest(zeros, kBlock), test::fnv_digest(std::string(kBlock, '\0')));
}

TEST(DataArea, SerialisedSizeFailuresAreNotHiddenAsZero) {
  // Stands for storage that fails when the content is loaded. Its compressed size of 0 must not
  // end up as the result in place of the error.
  struct failing_source_t : io::block::IDataBlockSource {
    io::block::content_ref_t LoadContent() override { throw exc::runtime_exc_t("storage is gone"); }
    std::uint8_t GetCompression() override { return 0xFF; }
    std::uint64_t GetCompressedDataSize() override { return 0; }
    bool IsSynthetic() override { return false; }
    std::shared_ptr<io::block::SDataBlockSource> GetExtent() override { return nullptr; }
  };
  // The block knows its size, 10, but gets its content from the source on demand, so creating the
  // area succeeds and the failure comes only with the calls below.
  auto data = io::block::CDataBlock::CreateWithSource(10, std::make_shared<failing_source_t>(),
                                                      io::block::digest_ref_t(), nullptr);
  CDataArea area(0, io::block::CreateFibBlock(0, 0, data));
  // The source's error arrives with its own text here, whereas LoadContent adds a sentence about
  // the area.
  EXPECT_EQ(what_of([&] { area.GetSerializedSize(); }), "storage is gone");
  EXPECT_THAT(what_of([&] { area.LoadContent(); }), HasSubstr("Data area could not be serialized"));
}

}  // namespace area_test
