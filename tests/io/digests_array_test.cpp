// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/digest/digests_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "io/area/area_list.h"
#include "io/digest/digests_list.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace digests_array_test {

using digest::digest_bytes_t;
using digest::digests_array_builder_t;
using digest::digests_array_t;
using test::bytes;

using testsupport::first_msg_of;
using testsupport::what_of;

// Takes int values so that bytes such as 0xAB can be written in braces, where a list of char would
// reject them as narrowing.
digest_bytes_t digest_of(std::initializer_list<int> values) {
  digest_bytes_t d;
  for (int v : values) d.push_back(static_cast<char>(v));
  return d;
}

digest_bytes_t filled(std::size_t size, char c) { return digest_bytes_t(size, c); }

std::string serialized(const digests_array_t& array) {
  io::mem_stream_tt<> stream;
  array.Serialize(stream);
  return std::string(stream.get_buffer()->begin(), stream.get_buffer()->end());
}

std::shared_ptr<digests_array_t> deserialized(const std::string& data) {
  // The stream works on its own copy of the data, so the string passed in is left unchanged.
  io::mem_stream_tt<> stream(std::make_shared<cnt::array_t<char>>(data.begin(), data.end()));
  return digests_array_t::Deserialize(stream);
}

TEST(DigestsArray, UnsetElementsAreZeroInComparisonsAndSerialisedForm) {
  digests_array_t array(4, 3);
  array.SetElement(1, digest_of({1, 2, 3, 4}));
  // The digest size 4 comes first and the count 3 second, 32 bits each with the low byte first.
  // The elements follow without gaps, which makes 8 + 3 * 4 = 20 bytes.
  EXPECT_EQ(serialized(array), bytes({4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_TRUE(array.CompareElement(0, filled(4, 0)));
  // The output starts with nine bytes, so GetElement has to bring it to the digest size and not
  // merely fill the front.
  digest_bytes_t out = filled(9, 'x');
  array.GetElement(2, out);
  EXPECT_EQ(out, filled(4, 0));
  EXPECT_EQ(array.GetSerializedSize(), 20u);
  // The offset counts from the first element, 2 * 4 = 8, and leaves out the 8-byte header of the
  // serialised form.
  EXPECT_EQ(array.GetElementOffset(2), 8u);
}

TEST(DigestsArray, ElementAccessChecksLengthFirstThenIndex) {
  digests_array_t array(16, 10);
  // Both the index and the length are wrong here, and the length is the one reported.
  EXPECT_EQ(first_msg_of([&] { array.SetElement(99, filled(15, 1)); }),
            "Cannot set the value of a digests array element, because size of an array element and the specified are "
            "different. Specified: [15]. Required: [16].");
  // Index 10 is the first one outside an array of ten, which checks the edge of the range.
  EXPECT_EQ(first_msg_of([&] { array.SetElement(10, filled(16, 1)); }),
            "Cannot set the value of a digests array element, because element index is out of array's range. "
            "Element index: [10]. Array size: [10].");
  digest_bytes_t out;
  EXPECT_EQ(first_msg_of([&] { array.GetElement(10, out); }),
            "Cannot get the value of a digests array element, because element index is out of array's range. "
            "Element index: [10]. Array size: [10].");
  // A digest of another length is simply not equal, so the answer is false, where SetElement would
  // throw. A bad index is still an error.
  EXPECT_FALSE(array.CompareElement(3, filled(15, 0)));
  EXPECT_EQ(first_msg_of([&] { array.CompareElement(10, filled(16, 0)); }),
            "Cannot compare an element of digests array with the specified digest: out or range error occured. "
            "Element index: [10]. Array size: [10].");
}

TEST(DigestsArray, ReplaceItemsChecksBeforeCopying) {
  digests_array_t target(2, 4);
  digests_array_t source(2, 3);
  for (int i = 0; i < 3; ++i) source.SetElement(i, filled(2, static_cast<char>('a' + i)));
  target.ReplaceItems(1, 3, source);
  // The substring skips the 8-byte header. Element 0 lies before the replaced range and stays
  // zero. The length 8 is passed explicitly because the literal starts with zero bytes.
  EXPECT_EQ(serialized(target).substr(8), std::string("\0\0aabbcc", 8));

  digests_array_t untouched(2, 4);
  // Items 2 to 4 would be written, and the end 5 exceeds the count of 4.
  EXPECT_EQ(first_msg_of([&] { untouched.ReplaceItems(2, 3, source); }),
            "Cannot replace items (2-5) because size of the digests array is too small (4) ");
  digests_array_t other(3, 4);
  EXPECT_EQ(first_msg_of([&] { untouched.ReplaceItems(0, 1, other); }),
            "Cannot replace items in the digests array because sizes of digests are different (2, 3).");
  // Here the target has room for four items, but the source holds three.
  EXPECT_NE(first_msg_of([&] { untouched.ReplaceItems(0, 4, source); }), "<no exception>");
  // After three refused calls the array is still all zero, so a refusal must come before the first
  // byte is copied.
  EXPECT_EQ(untouched, digests_array_t(2, 4));
}

TEST(DigestsArray, CloneAndEquality) {
  digests_array_t array(2, 2);
  array.SetElement(0, digest_of({7, 8}));
  const auto copy = array.Clone();
  EXPECT_TRUE(*copy == array);
  // Writing to the copy makes the two differ, which shows that the clone has storage of its own.
  copy->SetElement(1, digest_of({1, 1}));
  EXPECT_FALSE(*copy == array);
  // Both arrays hold four zero bytes, yet they are unequal: the digest size and the count take
  // part in the comparison.
  EXPECT_FALSE(digests_array_t(2, 2) == digests_array_t(1, 4));
}

TEST(DigestsArray, DeserializeReadsTheWrittenLayout) {
  const auto empty = deserialized(bytes({16, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(empty->GetCount(), 0u);
  // The digest size survives even when there are no elements.
  EXPECT_EQ(empty->GetDigestSize(), 16u);
  EXPECT_EQ(serialized(*empty).size(), 8u);

  // Two elements of two bytes are announced, and the trailing 9 is left unread without an error,
  // so an array can be followed by other data in a stream.
  const auto two = deserialized(bytes({2, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 9}));
  digest_bytes_t out;
  two->GetElement(1, out);
  EXPECT_EQ(out, digest_of({3, 4}));

  // Through a plain device as well.
  auto device = std::make_shared<test::scripted_dev_t>(bytes({1, 0, 0, 0, 1, 0, 0, 0, 0x55}));
  EXPECT_EQ(digests_array_t::Deserialize(device)->GetCount(), 1u);
}

TEST(DigestsArray, DamagedCountsFailBeforeAllocating) {
  // 2^32 - 1 elements of 2^32 - 1 bytes announced, 3 bytes present.
  const std::string text = what_of([] {
    // The product (2^32 - 1)^2 = 18446744065119617025 still fits in 64 bits, so the needed length
    // can be computed exactly and compared with the 3 bytes that are left.
    deserialized(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}));
  });
  EXPECT_NE(text.find("Failed to retrieve value from the binary stream: received less bytes (3) than expected "
                      "(18446744065119617025)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Unable to unserialize digests array."), std::string::npos);
  // From a device that cannot tell its length.
  auto device = std::make_shared<test::scripted_dev_t>(bytes({16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2}));
  // 16 * 0x0FFFFFFF = 4294967280 bytes are announced and two are there, so here the shortage shows
  // while reading.
  EXPECT_NE(what_of([&] {
              digests_array_t::Deserialize(device);
            }).find("received less bytes (2) than expected (4294967280)."),
            std::string::npos);
  // Zero-byte elements cost nothing to announce: refused.
  EXPECT_NE(what_of([] {
              // Zero times any count is zero bytes, so a check against the remaining length would
              // let this header through; it needs a rule of its own.
              deserialized(bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
            }).find("Invalid digests array: digest size 0 for 4294967295 elements."),
            std::string::npos);
  // The data ends inside the first field of the header.
  EXPECT_NE(first_msg_of([] { deserialized(bytes({16, 0, 0})); }), "<no exception>");
}

TEST(DigestsArray, SerializeReportsShortWritesAndImpossibleSizes) {
  digests_array_t array(1, 2);
  auto device = std::make_shared<test::scripted_dev_t>("", 9);  // takes at most 9 bytes a write
  const std::string text = what_of([&] { array.Serialize(device); });
  // The ten bytes exceed what the device takes in one write, so they must have reached it in more
  // than one.
  EXPECT_EQ(device->written.size(), 8u + 2u);
  EXPECT_EQ(text, "<no exception>");
  // With one byte a write even a header field does not go through whole, and the short write is
  // reported as a failure.
  auto tight = std::make_shared<test::scripted_dev_t>("", 1);
  EXPECT_NE(what_of([&] { array.Serialize(tight); }).find("Unable to serialize digests array."), std::string::npos);
  // Twice 2^64 - 1 does not fit in 64 bits, so the size has to be refused before it is used for an
  // allocation.
  EXPECT_EQ(first_msg_of([] { digests_array_t(~std::uint64_t{0}, 2); }),
            "Cannot allocate memory for the digests array. Digest size: [18446744073709551615]. Digests count: [2].");
}

TEST(DigestsArray, AreaDropsBlocksWhoseDigestItHolds) {
  digests_array_t array(2, 3);
  array.SetElement(0, digest_of({1, 1}));
  array.SetElement(1, digest_of({5, 6}));
  io::area::area_t list;
  list.Reset(1, 0, 0);
  // Block 0 has the digest stored at index 0 and is dropped, and block 1 differs from its element.
  // Block 3 lies beyond the last index 2; its zero digest would match an unset element, but there
  // is none for it, so it is kept.
  const std::pair<std::uint64_t, digest_bytes_t> blocks[] = {
      {0, digest_of({1, 1})}, {1, digest_of({7, 7})}, {3, digest_of({0, 0})}};
  for (const auto& [id, digest] : blocks) {
    io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
    record->SetIdentity(io::block::block_identity_t(id, id * 2, 2));
    // The digest travels as an attachment of the block record, and the comparison with the array
    // depends on it being there.
    record->SetAttachedRef(std::make_shared<pool::byte_vector_t>(digest));
    list.AppendBlock(record);
  }
  list.RemoveUnchangedBlocks(array);
  std::vector<std::uint64_t> left;
  for (auto cursor = list.GetCursor(); !cursor.AtEnd(); cursor.Next())
    left.push_back(cursor.GetBlock()->GetIdentity().GetBlockId());
  EXPECT_EQ(left, (std::vector<std::uint64_t>{1, 3}));
}

TEST(DigestsArray, ConcurrentSettersAndReadersSeeWholeElementsStress) {
  digests_array_t array(16, 64);
  std::vector<std::thread> threads;
  // Several threads may set the flag at once, so it is atomic. It is read after all threads have
  // been joined.
  std::atomic<bool> torn{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        // 7 and 64 have no common factor, so every thread passes through all 64 elements, and the
        // threads keep meeting on the same ones.
        const auto index = static_cast<std::uint64_t>((round * 7 + t) % 64);
        // Every writer fills all 16 bytes with its own number. An element read at any moment must
        // therefore be uniform, either zero or one thread's value; two different bytes in it mean
        // that a read overlapped a write.
        array.SetElement(index, filled(16, static_cast<char>(t + 1)));
        digest_bytes_t out;
        array.GetElement((index + 1) % 64, out);
        for (char c : out) {
          if (c != out[0]) torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

TEST(DigestsArrayBuilder, ChunksCoverOneGibibyteOfData) {
  // 2^30 bytes divided by blocks of 2^20 bytes give 1024 elements. With blocks of 2 GiB the
  // quotient would be zero, so one element is the least a chunk holds.
  EXPECT_EQ(digests_array_builder_t(16, 1048576).GetElementsPerChunk(), 1024u);
  EXPECT_EQ(digests_array_builder_t(16, 2ULL << 30).GetElementsPerChunk(), 1u);
  EXPECT_NE(first_msg_of([] { digests_array_builder_t(16, 0); }), "<no exception>");
}

TEST(DigestsArrayBuilder, GapsAreZeroAndTheCountFollowsTheHighestIndex) {
  digests_array_builder_t builder(2, 1048576);
  // With 1024 elements a chunk, index 5000 falls into chunk 4, and no digest is ever set in the
  // chunks before it. They must still read as zero, as index 10 shows below.
  builder.SetDigest(5000, digest_of({9, 9}));
  const auto array = builder.ToDigestsArray();
  EXPECT_EQ(array->GetCount(), 5001u);
  digest_bytes_t out;
  array->GetElement(5000, out);
  EXPECT_EQ(out, digest_of({9, 9}));
  array->GetElement(10, out);
  EXPECT_EQ(out, digest_of({0, 0}));
}

TEST(DigestsArrayBuilder, AlternatingChunksStayCorrect) {
  digests_array_builder_t builder(1, 512ULL << 20);  // two elements a chunk
  // The order jumps between chunks 0, 3, 0, 3 and 1, so a chunk must be found again after another
  // one was in use. Chunk 2 is never written, and its elements 4 and 5 come out as zeros.
  for (std::uint64_t i : {0u, 7u, 1u, 6u, 3u}) builder.SetDigest(i, digest_of({static_cast<int>(i + 1)}));
  EXPECT_EQ(serialized(*builder.ToDigestsArray()), bytes({1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 0, 4, 0, 0, 7, 8}));
  // A failed set leaves its new chunk behind without raising the count.
  EXPECT_NE(first_msg_of([&] { builder.SetDigest(100, digest_of({1, 2})); }), "<no exception>");
  EXPECT_EQ(builder.GetCount(), 8u);
  // The chunk made for index 100 lies far beyond the count of 8, and the conversion now throws.
  EXPECT_NE(first_msg_of([&] { builder.ToDigestsArray(); }), "<no exception>");
}

TEST(DigestsList, SerialisedFormAndRoundTrip) {
  io::mem_stream_tt<> stream;
  // An empty list is written as its 32-bit count alone.
  digest::CSerializableDigestsList().Serialize(stream);
  EXPECT_EQ(std::string(stream.get_buffer()->begin(), stream.get_buffer()->end()), bytes({0, 0, 0, 0}));

  const std::string data = bytes({2, 0, 0, 0,                    // count
                                  3, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // index 3, empty digest
                                  1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0xAB, 0xCD});
  io::mem_stream_tt<> in(std::make_shared<cnt::array_t<char>>(data.begin(), data.end()));
  const auto list = digest::CSerializableDigestsList::Deserialize(in);
  ASSERT_EQ(list->GetItems().size(), 2u);
  // The items keep the order in which they were stored: index 3 stays ahead of index 1.
  EXPECT_EQ(list->GetItems()[0].first, 3u);
  EXPECT_TRUE(list->GetItems()[0].second.empty());
  EXPECT_EQ(list->GetItems()[1].second, digest_of({0xAB, 0xCD}));
  io::mem_stream_tt<> out;
  list->Serialize(out);
  EXPECT_EQ(std::string(out.get_buffer()->begin(), out.get_buffer()->end()), data);

  // The call adds no item and raises no error, so a list cannot be filled this way.
  list->SetElement(9, digest_of({1}));
  EXPECT_EQ(list->GetItems().size(), 2u);
}

TEST(DigestsList, CopyToStopsAtTheTargetsError) {
  const std::string data = bytes({2,  0, 0, 0, 1, 0, 0, 0, 0, 0, 0,   0, 1, 0, 0x11,  //
                                  10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x22});
  io::mem_stream_tt<> in(std::make_shared<cnt::array_t<char>>(data.begin(), data.end()));
  const auto list = digest::CSerializableDigestsList::Deserialize(in);
  // Valid indexes are 0 to 9, so the item for index 1 fits and the one for index 10 fails.
  digests_array_t target(1, 10);
  EXPECT_EQ(first_msg_of([&] { list->CopyTo(target); }),
            "Cannot set the value of a digests array element, because element index is out of array's range. "
            "Element index: [10]. Array size: [10].");
  // The item copied before the error stays in the target. Unlike ReplaceItems, CopyTo does not
  // check everything first, so a caller has to expect a partly filled array after a failure.
  EXPECT_TRUE(target.CompareElement(1, digest_of({0x11})));
}

TEST(DigestsList, LimitsOfTheFieldsAndDamagedCounts) {
  // A digest of 65536 bytes does not fit the 16-bit length.
  std::string big = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) + std::string(65535, 'x');
  io::mem_stream_tt<> in(std::make_shared<cnt::array_t<char>>(big.begin(), big.end()));
  const auto list = digest::CSerializableDigestsList::Deserialize(in);
  // 65535 is the largest length the 16-bit field can hold, and such a digest is read in full.
  EXPECT_EQ(list->GetItems()[0].second.size(), 65535u);

  // A count of 2^32 - 1 items in a few bytes fails before room is reserved.
  const std::string damaged = bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
  io::mem_stream_tt<> bad(std::make_shared<cnt::array_t<char>>(damaged.begin(), damaged.end()));
  const std::string text = what_of([&] { digest::CSerializableDigestsList::Deserialize(bad); });
  // An item takes at least ten bytes, eight for the index and two for the length, so 4294967295
  // items need at least 42949672950 bytes.
  EXPECT_NE(text.find("received less bytes (3) than expected (42949672950)."), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to deserialize digests list."), std::string::npos);

  const std::string cut = bytes({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 2});
  // The digest announces four bytes and two are present. The count of one passes, and the error
  // comes from reading the digest itself.
  auto device = std::make_shared<test::scripted_dev_t>(cut);
  io::binary_stream_tt plain(device);
  EXPECT_NE(what_of([&] {
              digest::CSerializableDigestsList::Deserialize(plain);
            }).find("received less bytes (2) than expected (4)."),
            std::string::npos);
}

}  // namespace digests_array_test
