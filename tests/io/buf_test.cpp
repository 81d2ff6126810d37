// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/block/buf.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using io::block::buf_t;
using io::block::buf_transforms_history_t;
using testing::HasSubstr;

// Checks a growable block buffer and the list of transform codes that travels with it: capacity
// and data size, the wire form, and the ordering and naming of the codes. Round trips serialise
// into a memory stream and read back from its bytes, while refused sizes are recognised by the
// exception text. Storage can come from a shared pool of vectors, so the case that needs a small
// starting capacity drains that pool before it constructs its buffer.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Pushes the codes in list order, so the first is the oldest. Each int is cut to one byte, and
// 0xFF then compares as -1.
buf_transforms_history_t history(std::initializer_list<int> codes) {
  buf_transforms_history_t h;
  for (int c : codes) h.Push(static_cast<std::uint8_t>(c));
  return h;
}

using testsupport::what_of;

TEST(BlockBuffer, TakesAtLeastTwoMebibytes) {
  const buf_t small(100);
  // A request of 100 bytes is raised to the 2 MiB floor. The bound is a minimum because a pooled
  // vector may be larger than asked for.
  EXPECT_GE(small.GetCapacity(), 2 * kMiB);
  EXPECT_EQ(small.GetDataSize(), 0u);
  const buf_t large(3 * kMiB);
  EXPECT_GE(large.GetCapacity(), 3 * kMiB);
  const buf_t filled(5, std::uint8_t{0x7E});
  EXPECT_EQ(filled.GetDataSize(), 5u);
  EXPECT_EQ(filled.GetData()[4], 0x7E);
}

TEST(BlockBuffer, DataSizeUpToTheCapacity) {
  buf_t buffer;
  buffer.SetDataSize(buffer.GetCapacity());
  EXPECT_EQ(buffer.GetDataSize(), buffer.GetCapacity());
  // A known size is set first, so the last check can show that a refused size leaves the old one
  // in place.
  buffer.SetDataSize(10);
  EXPECT_THAT(what_of([&] { buffer.SetDataSize(buffer.GetCapacity() + 1); }),
              HasSubstr("Specified size of the  data stored in a buffer exceeds pre-allocated buffer space. Specified "
                        "data size: [" +
                        std::to_string(buffer.GetCapacity() + 1) + "]. Preallocated space: [" +
                        std::to_string(buffer.GetCapacity()) + "]."));
  EXPECT_EQ(buffer.GetDataSize(), 10u);
}

TEST(BlockBuffer, SerialisesSizeBytesAndHistory) {
  buf_t buffer(3, "abc");
  buffer.GetHistory().Push(7);
  io::mem_stream_tt<> out;
  buffer.Serialize(out);
  // The layout is an 8-byte little-endian size, the bytes, a 4-byte entry count and 4 bytes per
  // entry: 8 + 3 + 4 + 4 = 19 bytes here.
  EXPECT_EQ(test::stream_bytes(out),
            test::bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0x01, 0, 0, 0, 0x07, 0, 0, 0}));

  // An empty history still writes its zero count, so the field is present either way.
  buffer.GetHistory().Clear();
  io::mem_stream_tt<> plain;
  buffer.Serialize(plain);
  EXPECT_EQ(test::stream_bytes(plain), test::bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));
}

TEST(BlockBuffer, ReadsBackWhatItWrote) {
  buf_t buffer(3, "xyz");
  // Push stores 0xFF as a real entry, whereas the history constructor given the same code stays
  // empty.
  buffer.GetHistory().Push(0xFF);
  buffer.GetHistory().Push(2);
  io::mem_stream_tt<> out;
  buffer.Serialize(out);
  buf_t copy;
  io::mem_stream_tt<> in(out.get_buffer());
  copy.Deserialize(in);
  EXPECT_EQ(copy.GetDataSize(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.GetData()), 3), "xyz");
  EXPECT_TRUE(copy.GetHistory().Equals(buffer.GetHistory()));
  // Nothing left over means the reader consumed exactly what the writer produced, history
  // included.
  EXPECT_EQ(in.get_remaining(), 0u);
}

TEST(BlockBuffer, HistoryEntriesAreSignedBytesOnTheWire) {
  io::mem_stream_tt<> out;
  history({0xFF}).Serialize(out);
  EXPECT_EQ(test::stream_bytes(out), test::bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // As 32-bit values these are 255 and -1. Both have the low byte 0xFF, so both must read as the
  // same entry.
  for (const std::string& wire :
       {test::bytes({1, 0, 0, 0, 0xFF, 0, 0, 0}), test::bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}) {
    buf_transforms_history_t read;
    read.Deserialize(*test::stream_over(wire));
    EXPECT_TRUE(read.Equals(history({0xFF})));
  }
}

TEST(BlockBuffer, DeserialisingALargerBufferGrowsTheStorageToExactlyItsSize) {
  io::mem_stream_tt<> out;
  buf_t(3 * kMiB, std::uint8_t{1}).Serialize(out);
  // A pooled vector of 3 MiB or more would already be large enough, and no growth would be seen.
  test::drain_block_pool();
  buf_t small;
  ASSERT_LT(small.GetCapacity(), 3 * kMiB) << "a pooled vector larger than 2 MiB was handed out";
  io::mem_stream_tt<> in(out.get_buffer());
  small.Deserialize(in);
  EXPECT_EQ(small.GetCapacity(), 3 * kMiB);
  EXPECT_EQ(small.GetDataSize(), 3 * kMiB);
}

TEST(BlockBuffer, ASizeThatTheStreamCannotHoldIsRefusedBeforeAllocating) {
  buf_t buffer;
  const std::uint64_t capacity = buffer.GetCapacity();
  // 1 TiB announced, 3 bytes present.
  const std::string wire = test::bytes({0, 0, 0, 0, 0, 1, 0, 0, 'a', 'b', 'c'});
  // The sixth size byte is 1, which announces 2^40 = 1099511627776 bytes. This stream knows that
  // only 3 remain, so it can fail before any storage is requested.
  const std::string error = what_of([&] { buffer.Deserialize(*test::stream_over(wire)); });
  EXPECT_THAT(error, HasSubstr("received less bytes (3) than expected (1099511627776)"));
  EXPECT_THAT(error, HasSubstr("Unserialization of the buffer with data has failed."));
  EXPECT_EQ(buffer.GetCapacity(), capacity);
  EXPECT_EQ(buffer.GetDataSize(), 0u);
}

TEST(BlockBuffer, AStreamOfUnknownLengthGrowsStorageOnlyAsBytesArrive) {
  buf_t buffer;
  const std::string wire = test::bytes({0, 0, 0, 0, 0, 1, 0, 0}) + std::string(3 * kMiB, 'x');
  // This device cannot tell its length, so the announced size cannot be checked up front and
  // reading has to start.
  io::binary_stream_tt stream(std::make_shared<test::scripted_dev_t>(wire));
  const std::string error = what_of([&] { buffer.Deserialize(stream); });
  EXPECT_THAT(error, HasSubstr("than expected (1099511627776)"));
  // Only 3 MiB arrive. The bound leaves room for growth in steps but would catch an allocation of
  // the announced size.
  EXPECT_LE(buffer.GetCapacity(), 16 * kMiB);
}

TEST(TransformHistory, OrdersAsSignedBytesWithPrefixesFirst) {
  // As a signed byte 0xFF is -1 and sorts before 2; an unsigned comparison would put 255 after it.
  EXPECT_TRUE(history({0xFF}).Less(history({2})));
  EXPECT_TRUE(history({2}).Less(history({2, 7})));
  EXPECT_FALSE(history({2, 7}).Less(history({2, 7})));
  EXPECT_FALSE(history({2, 7}).Less(history({2})));
  // The second entries decide, 3 against 7, before the lengths matter.
  EXPECT_TRUE(history({2, 3}).Less(history({2, 7, 1})));
}

TEST(TransformHistory, NamesEntriesOldestFirst) {
  EXPECT_EQ(history({7, 2}).ToString(), "Lz4;RLE");
  EXPECT_EQ(history({}).ToString(), "");
  // Code 200 has no name, so it prints as a signed byte: 200 - 256 = -56.
  EXPECT_EQ(history({0xFF, 200}).ToString(), "No compression;-56");
}

TEST(TransformHistory, NoneCodeGivesAnEmptyHistory) {
  buf_transforms_history_t none(0xFF);
  EXPECT_EQ(none.GetSize(), 0u);
  // The marker value 42 shows that GetLast leaves its output untouched when there is no entry.
  std::uint8_t code = 42;
  EXPECT_FALSE(none.GetLast(code));
  EXPECT_EQ(code, 42);
  EXPECT_FALSE(none.Pop());
  buf_transforms_history_t lz4(7);
  ASSERT_TRUE(lz4.GetLast(code));
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(lz4.CloneShared()->Equals(lz4));
}

}  // namespace
