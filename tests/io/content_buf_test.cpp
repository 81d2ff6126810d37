// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/block/bufs_pool.h"
#include "io/block/content_buf.h"
#include "io/pool/pools_mngr.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace content_buf_test {

using io::block::AllocContentBuf;
using io::block::AllocSmallContentBuf;
using io::block::CContentBuf;
using io::block::content_ref_t;
using io::block::ReuseContentBuf;
using testing::HasSubstr;

// Checks content buffers, whose bytes lie inside a larger pooled vector at a shift that puts the
// first one on a page boundary. The cases follow such a buffer from the choice of storage size
// through reuse, shrinking and reading to its wire form with a 32-bit size. The block pool is
// shared and may hand out a larger vector than requested, so cases that expect an exact storage
// size drain it first.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

using testsupport::what_of;

// The temporary buffer lives until the end of the return expression, so its storage is still valid
// when the size is read.
std::uint64_t storage_size_for(std::uint64_t size) {
  test::drain_block_pool();
  return AllocContentBuf(size)->GetStorage()->size();
}

TEST(ContentBuf, StorageIsRoundedToFactorStepsPlusTheReservation) {
  struct case_t {
    std::uint64_t size;
    std::uint64_t storage;
  };
  // Storage is the size rounded up to steps of 262144 plus a reservation of 135168. Size 0 takes
  // no step, 1 takes one (262144 + 135168 = 397312), and 262145 takes two (524288 + 135168 =
  // 659456).
  for (const case_t c :
       {case_t{0, 135168}, case_t{1, 397312}, case_t{262144, 397312}, case_t{262145, 659456}, case_t{524288, 659456}}) {
    EXPECT_EQ(storage_size_for(c.size), c.storage) << "content size " << c.size;
    EXPECT_EQ(io::block::ContentStorageSize(c.size), c.storage) << "content size " << c.size;
  }
}

TEST(ContentBuf, StorageSizeThatDoesNotFitSixtyFourBitsIsNone) {
  EXPECT_EQ(io::block::ContentStorageSize(~0ULL), std::nullopt);
  // Rounding up to the next step would already reach 2^64.
  EXPECT_EQ(io::block::ContentStorageSize(~0ULL - 100000), std::nullopt);
  // This rounds up to 2^64 - 262144, and adding 135168 gives 2^64 - 126976, which still fits.
  EXPECT_EQ(io::block::ContentStorageSize(~0ULL - 135168 - 262144), 0xFFFFFFFFFFFE1000u) << "the largest that fits";
  EXPECT_EQ(io::block::ContentStorageSize(10, 0, 0), std::nullopt) << "no allocation step";
  // The second argument is the step and the third the reservation: 10 rounds up to one step of
  // 4096 with nothing added.
  EXPECT_EQ(io::block::ContentStorageSize(10, 4096, 0), 4096u);
}

TEST(ContentBuf, FirstContentByteIsPageAligned) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, 100 * kKiB, kMiB}) {
    const content_ref_t content = AllocContentBuf(size);
    EXPECT_EQ(content->GetSize(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(content->GetData()) % 4096, 0u) << "size " << size;
    const content_ref_t small = AllocSmallContentBuf(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small->GetData()) % 4096, 0u) << "small, size " << size;
  }
}

TEST(ContentBuf, SmallBuffersTakeWholePagesPlusOne) {
  test::drain_block_pool();
  // One page holds the byte, and the extra page gives room to shift the start to a boundary
  // wherever the vector lies. Size 4097 needs two pages plus one, 12288 bytes.
  EXPECT_EQ(AllocSmallContentBuf(1)->GetStorage()->size(), 8192u);
  test::drain_block_pool();
  EXPECT_EQ(AllocSmallContentBuf(4096)->GetStorage()->size(), 8192u);
  test::drain_block_pool();
  EXPECT_EQ(AllocSmallContentBuf(4097)->GetStorage()->size(), 12288u);
}

TEST(ContentBuf, ReuseKeepsALargeEnoughBufferAndReplacesASmallOne) {
  content_ref_t big = AllocContentBuf(kMiB);
  // Kept only to compare identity after the move.
  auto* record = big.GetRecord();
  content_ref_t reused = ReuseContentBuf(std::move(big), 512 * kKiB);
  EXPECT_TRUE(big.IsEmpty());
  EXPECT_EQ(reused.GetRecord(), record);
  EXPECT_EQ(reused->GetSize(), 512 * kKiB);
  // Reuse looks at the allocated room, not at the current size, so it can grow a buffer again
  // where SetDataSize would refuse.
  reused = ReuseContentBuf(std::move(reused), kMiB);
  EXPECT_EQ(reused->GetSize(), kMiB) << "the allocated size still allows 1 MiB";

  test::drain_block_pool();
  content_ref_t grown = ReuseContentBuf(std::move(reused), 2 * kMiB);
  EXPECT_EQ(grown->GetSize(), 2 * kMiB);
  EXPECT_EQ(grown->GetStorage()->size(), 2 * kMiB + 0x21000) << "256 KiB steps plus the reservation";

  test::drain_block_pool();
  // Fresh buffers switch from pages to 256 KiB steps between these two sizes. 317849 bytes round
  // up to 78 pages, plus one spare, while 317850 takes two steps plus the reservation.
  EXPECT_EQ(ReuseContentBuf(content_ref_t(), 317849)->GetStorage()->size(), 78 * 4096u + 4096u);
  test::drain_block_pool();
  EXPECT_EQ(ReuseContentBuf(content_ref_t(), 317850)->GetStorage()->size(), 2 * 0x40000u + 0x21000u);
}

TEST(ContentBuf, ShrinkingZeroesTheCutOffTailAndGrowingFails) {
  content_ref_t content = test::make_content("0123456789");
  content->SetDataSize(4);
  EXPECT_EQ(content->GetSize(), 4u);
  // Reading past the new size is valid because the storage keeps its length. The tail must be
  // zero, since the pool hands vectors out again uncleared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), 10),
            std::string("0123") + std::string(6, '\0'));
  // Growth is refused even though the storage still has room for 10 bytes.
  EXPECT_EQ(what_of([&] { content->SetDataSize(10); }), "Failed to grow data-block buffer from [4] to [10]");
  EXPECT_EQ(content->GetSize(), 4u);
}

TEST(ContentBuf, CapacityIsTheStorageAfterTheShift) {
  const content_ref_t content = AllocContentBuf(10);
  // Bytes before the shift cannot hold content, so they do not count as room.
  const std::uint64_t room = content->GetStorage()->size() - content->GetShift();
  EXPECT_TRUE(content->HasCapacity(room));
  EXPECT_FALSE(content->HasCapacity(room + 1));
  EXPECT_EQ(what_of([&] { content->CheckCapacity(room + 1); }),
            "The size of the content buffer [" + std::to_string(room) + "] is less than the limit [" +
                std::to_string(room + 1) + "]");
}

TEST(ContentBuf, StorageTooSmallForContentAndShiftIsRefusedAndKeptByTheCaller) {
  auto storage = std::make_shared<io::block::storage_t>(100);
  auto pool = io::block::bufs_pool_t::Instance();
  // The check needs 90 + 20 = 110 bytes. std::move only permits the constructor to take the
  // pointers, and it throws before doing so, so both remain with the caller.
  EXPECT_EQ(what_of([&] { CContentBuf(90, std::move(storage), std::move(pool), 20); }),
            "Buffer is too small [100]. Shift: [20], Data size: [90]. Min buffer size: [110]");
  EXPECT_NE(storage, nullptr);
  EXPECT_NE(pool, nullptr);
}

TEST(ContentBuf, ReaderSeesTheContentBytesOnly) {
  const content_ref_t content = test::make_content("0123456789");
  auto reader = content->CreateReader();
  char out[16] = {};
  // A request beyond the content returns what is there, and the next one returns 0 instead of
  // failing.
  EXPECT_EQ(reader->Read(out, 16), 10u);
  EXPECT_EQ(std::string(out, 10), "0123456789");
  EXPECT_EQ(reader->Read(out, 16), 0u);
  EXPECT_FALSE(reader->HasMore());

  // A new reader starts at the first byte, whatever the earlier one has read.
  auto chunks = content->CreateReader();
  EXPECT_EQ(chunks->Read(out, 4), 4u);
  EXPECT_EQ(chunks->Read(out, 4), 4u);
  EXPECT_EQ(chunks->Read(out, 4), 2u);
  // Readers refuse writes by throwing.
  EXPECT_EQ(what_of([&] { chunks->Write("x", 1); }), "CContentBufReader");
}

TEST(ContentBuf, SerialisedAsSizeAndBytes) {
  io::mem_stream_tt<> out;
  test::make_content("abc")->Serialize(out);
  // The size field has 4 bytes here, not 8 as in the block buffer's form.
  EXPECT_EQ(test::stream_bytes(out), test::bytes({3, 0, 0, 0, 'a', 'b', 'c'}));

  io::mem_stream_tt<> empty;
  AllocContentBuf(0)->Serialize(empty);
  EXPECT_EQ(test::stream_bytes(empty), test::bytes({0, 0, 0, 0}));
  const content_ref_t read = CContentBuf::Deserialize(*test::stream_over(test::bytes({0, 0, 0, 0})));
  // Size 0 still yields a real buffer, not an empty reference.
  ASSERT_FALSE(read.IsEmpty());
  EXPECT_EQ(read->GetSize(), 0u);

  const content_ref_t abc = CContentBuf::Deserialize(*test::stream_over(test::bytes({3, 0, 0, 0, 'a', 'b', 'c'})));
  EXPECT_EQ(test::content_text(*abc), "abc");
}

// The size field is 32 bits: a buffer of 4 GiB and more must fail, not be
// written with its size cut to the low half and all its bytes after it.
// Slow: the buffer takes 4 GiB of memory.
TEST(ContentBufSlow, SizeBeyondTheThirtyTwoBitFieldFailsInsteadOfBeingCut) {
  // The size is 2^32 + 1 = 4294967297, whose low half is just 1.
  const content_ref_t huge = AllocContentBuf((4 * 1024 * kMiB) + 1);
  io::mem_stream_tt<> out;
  // Asserting ends the case if the write went through, so the next line does not have to handle
  // more than 4 GiB.
  ASSERT_THAT(what_of([&] { huge->Serialize(out); }), HasSubstr("Value: [4294967297]"));
  EXPECT_EQ(test::stream_bytes(out), "") << "nothing is written before the failure";
}

TEST(ContentBuf, ASizeThatTheStreamCannotHoldIsRefusedBeforeAllocating) {
  auto records = pool::CPoolsMngr::Instance()->GetContentBufPool();
  // Taken before the attempt, so an equal count afterwards shows that the refusal came first.
  const std::uint64_t live = records->GetLiveCount();
  const std::string error = what_of([] {
    CContentBuf::Deserialize(*test::stream_over(test::bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'})));
  });
  EXPECT_THAT(error, HasSubstr("received less bytes (1) than expected (4294967295)"));
  EXPECT_THAT(error, HasSubstr("Failed to unserialize buffer with data."));
  EXPECT_EQ(records->GetLiveCount(), live) << "no record was taken for the refused size";
}

TEST(ContentBuf, AStreamOfUnknownLengthGrowsContentOnlyAsBytesArrive) {
  // Emptied so that large vectors from earlier cases cannot break the bound checked at the end.
  test::drain_block_pool();
  const std::string wire = test::bytes({0xFF, 0xFF, 0xFF, 0xFF}) + std::string(5 * kMiB, 'x');
  io::binary_stream_tt stream(std::make_shared<test::scripted_dev_t>(wire));
  EXPECT_THAT(what_of([&] { CContentBuf::Deserialize(stream); }),
              HasSubstr("received less bytes (5242880) than expected (4294967295)"));
  // The failed read gives its storage back to the pool, so the pooled sizes show how far it grew.
  // Each Take(0) removes one vector, which ends the loop.
  auto pool = io::block::bufs_pool_t::Instance();
  while (pool->GetPooledCount() > 0) EXPECT_LE(pool->Take(0)->size(), 16 * kMiB);
}

TEST(ContentBuf, LongContentFromAStreamOfUnknownLengthArrivesWhole) {
  std::string payload(9 * kMiB, '\0');
  // The values repeat only every 256 bytes, so a lost or doubled byte between growth steps shifts
  // the rest and is noticed.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
  // Copies the size in the machine's byte order, which matches the wire form on a little-endian
  // machine.
  std::string wire(reinterpret_cast<const char*>(&size), 4);
  io::binary_stream_tt stream(std::make_shared<test::scripted_dev_t>(wire + payload));
  const content_ref_t content = CContentBuf::Deserialize(stream);
  EXPECT_EQ(content->GetSize(), payload.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing 9 MiB of content.
  EXPECT_TRUE(test::content_text(*content) == payload);
}

}  // namespace content_buf_test
