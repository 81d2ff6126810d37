// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/mem_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace mem_stream_test {

using test::bytes;
using array_t = cnt::array_t<char>;

// Tests a growing memory device and the binary stream over it, from the bytes written to the
// blocks given back to the allocator. The device works on an array held by shared pointer, so a
// test can keep its own pointer, watch writes arrive, or resize the array behind the device's
// back. Reading and writing move one position, which starts at 0; a write replaces bytes inside
// the array and enlarges it past the end. Failures are compared by their message, and where a seek
// or count is refused the position is checked as well.
std::string text_of(const array_t& a) { return std::string(a.begin(), a.end()); }

std::shared_ptr<array_t> array_of(const std::string& s) { return std::make_shared<array_t>(s.begin(), s.end()); }

using testsupport::first_msg_of;

TEST(MemStream, SinkHoldsExactlyTheBytesWritten) {
  io::mem_stream_tt<> stream;
  stream.WriteValue<std::uint32_t>(1);
  stream.WriteString("abc");
  // Numbers are stored low byte first and a string follows its 4-byte length, so the text takes 4
  // + 3 bytes after the 4 of the number.
  EXPECT_EQ(text_of(*stream.get_buffer()), bytes({0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63}));
}

TEST(MemStream, ParsesSharedArrayFromStartAndReportsShortReads) {
  auto buffer = array_of(bytes({0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63}));
  io::mem_stream_tt<> stream(buffer);
  EXPECT_EQ(stream.ReadValue<std::uint32_t>(), 1u);
  // Of 11 bytes 4 are read; the 7 left are the length field and its 3 characters.
  EXPECT_EQ(stream.get_remaining(), 7u);
  std::string text;
  stream.ReadString(text);
  EXPECT_EQ(text, "abc");
  // Both pointers must be the same: the stream works on the given array, not on a copy.
  EXPECT_EQ(stream.get_buffer(), buffer);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { stream.ReadValue<std::uint16_t>(); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (2).");

  // The length field claims 5 characters, but 3 follow.
  io::mem_stream_tt<> cut(array_of(bytes({0x05, 0, 0, 0, 'a', 'b', 'c'})));
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { cut.ReadString(text); }),
            "Failed to retrieve string from the IO device: received less bytes (3) than expected (5).");
  // The text still held "abc" from the earlier read; a failed read must leave neither old nor
  // partial content.
  EXPECT_EQ(text, "");
  // The count is refused before anything is read.
  EXPECT_EQ(cut.get_remaining(), 3u);

  io::mem_stream_tt<> two(array_of(bytes({1, 2})));
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { two.ReadValue<std::uint32_t>(); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
}

TEST(MemStream, ShortWriteOfAForeignDeviceThrowsWriteMessage) {
  // A memory device grows to fit a write, so a device that accepts 3 bytes per call is used to
  // bring about a short one.
  io::binary_stream_tt stream(std::make_shared<test::scripted_dev_t>(std::string(), 3));
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { stream.WriteValue<std::uint64_t>(1); }),
            "Failed to write value to the binary stream: written less bytes (3) than expected (8).");
}

TEST(MemStream, WritesThroughSharedArrayAreVisibleToItsOwner) {
  auto buffer = array_of("0123456789");
  io::mem_stream_tt<> stream(buffer);
  stream.WriteValue<std::uint16_t>(0x4241);
  // The low byte 0x41 goes first, giving "AB", and the other eight bytes stay.
  EXPECT_EQ(text_of(*buffer), "AB23456789");
}

TEST(MemDev, ReadStopsAtEndOfArray) {
  io::mem_dev_tt<> dev(array_of("abcdefghijkl"));
  dev.seek(8);
  char out[10] = {};
  // At position 8 of 12 there are 4 bytes left. The device returns a short count instead of
  // throwing; the stream above it is what turns a shortage into an error.
  EXPECT_EQ(dev.Read(out, 10), 4u);
  EXPECT_EQ(std::string(out, 4), "ijkl");
  EXPECT_EQ(dev.get_position(), 12u);
  EXPECT_EQ(dev.Read(out, 10), 0u);
  EXPECT_EQ(dev.get_remaining(), 0u);
}

TEST(MemDev, WritePastEndGrowsArrayAndInsideOverwrites) {
  auto buffer = array_of("abcdefghijkl");
  io::mem_dev_tt<> dev(buffer);
  dev.seek(10);
  // From position 10, two bytes replace "kl" and two extend the array from 12 to 14.
  EXPECT_EQ(dev.Write("WXYZ", 4), 4u);
  EXPECT_EQ(text_of(*buffer), "abcdefghijWXYZ");
  EXPECT_EQ(dev.get_position(), 14u);

  dev.seek(3);
  EXPECT_EQ(dev.Write("12", 2), 2u);
  EXPECT_EQ(text_of(*buffer), "abc12fghijWXYZ");
  EXPECT_EQ(*dev.get_current(), 'f');
}

TEST(MemDev, WriteBeyondEndOfArrayShrunkByAnotherHolderZeroFillsGap) {
  auto buffer = array_of("abcdef");
  io::mem_dev_tt<> dev(buffer);
  dev.seek(6);
  // The position stays at 6 while the size drops to 2. An unsigned 2 - 6 would wrap, so reading
  // and counting must treat this as nothing left.
  buffer->resize(2);
  char out[4];
  EXPECT_EQ(dev.Read(out, 4), 0u);
  EXPECT_EQ(dev.get_remaining(), 0u);
  // Writing one byte at position 6 needs a size of 7, so the gap from 2 to 5 is filled with zeros
  // and the byte lands where the position says.
  dev.Write("x", 1);
  EXPECT_EQ(text_of(*buffer), std::string("ab\0\0\0\0x", 7));
}

TEST(MemDev, SeekAndSkipRefusePositionsOutsideTheArray) {
  io::mem_dev_tt<> dev(array_of("abcdefghijkl"));
  dev.seek(3);
  // A position equal to the size is valid: it is the end, where a write appends. The first refused
  // position is 13.
  dev.seek(12);
  dev.seek(3);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.seek(13); }),
            "Failed to seek memory stream pointer : out of the buffer (buffer size '12', current offset '3', seek "
            "offset '13').");
  EXPECT_EQ(dev.get_position(), 3u);

  // 3 + 9 lands exactly on the end, and -12 leads back to 0, so both limits can be reached.
  dev.skip(9);
  EXPECT_EQ(dev.get_position(), 12u);
  dev.skip(-12);
  EXPECT_EQ(dev.get_position(), 0u);
  // The refused step is printed as an unsigned 64-bit number, so -1 appears as 2^64 - 1.
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.skip(-1); }),
            "Failed to seek memory stream pointer : out of the buffer (buffer size '12', current offset '0', seek "
            "size '18446744073709551615').");
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { dev.skip(13); }),
            "Failed to seek memory stream pointer : out of the buffer (buffer size '12', current offset '0', seek "
            "size '13').");
  EXPECT_EQ(dev.get_position(), 0u);
}

TEST(MemStream, AccessorsRefuseAStreamOverAnotherDevice) {
  io::binary_stream_tt stream(std::make_shared<test::scripted_dev_t>());
  // The cast looks at the device behind the stream and throws on a mismatch, so the caller gets no
  // null pointer to check for.
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::cast_to_mem_dev(stream); }),
            "Failed to cast binary stream device to memory RW device object.");

  io::mem_stream_tt<> mem;
  EXPECT_NE(io::cast_to_mem_dev(mem), nullptr);
}

// Stands in for the wiping allocator of key material, which wipes exactly
// what deallocate is handed: records those counts, so the test sees that
// whole blocks (full capacity) are given back on growth and destruction.
template <class T>
struct recording_allocator_t {
  using value_type = T;
  // Static because containers copy their allocators, and a count kept in one copy would be lost to
  // the test. The list is shared by all containers using this element type, so it must be cleared
  // before use.
  static inline std::vector<std::size_t> released;

  recording_allocator_t() = default;
  // Allocators must convert between element types, since a container may rebind its allocator for
  // internal storage.
  template <class U>
  recording_allocator_t(const recording_allocator_t<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    released.push_back(n);
    std::allocator<T>().deallocate(p, n);
  }
  // Without state any two compare equal, so a block from one may be released through another.
  bool operator==(const recording_allocator_t&) const = default;
};

TEST(MemStream, ArrayGrowsByVectorRuleAndGivesUpWholeBlocksToItsAllocator) {
  using wiping_array_t = cnt::array_t<char, recording_allocator_t<char>>;
  recording_allocator_t<char>::released.clear();
  {
    auto buffer = std::make_shared<wiping_array_t>(10, 'k');
    // The numbers below hold only if there is no spare room, so that the next byte forces a new
    // block.
    ASSERT_EQ(buffer->capacity(), 10u);
    io::mem_stream_tt<wiping_array_t> stream(buffer);
    stream.get_buffer();
    // The array type, allocator included, is part of the device type, so asking for the default
    // one fails although this is a memory device.
    EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::cast_to_mem_dev<>(stream); }),
              "Failed to cast binary stream device to memory RW device object.");
    io::cast_to_mem_dev<wiping_array_t>(stream)->seek(10);
    stream.WriteValue<std::uint8_t>(1);
    EXPECT_EQ(buffer->capacity(), 20u);  // 10 + max(10, 1)
    ASSERT_EQ(recording_allocator_t<char>::released.size(), 1u);
    EXPECT_EQ(recording_allocator_t<char>::released[0], 10u);
    EXPECT_EQ(buffer->at(9), 'k');
    EXPECT_EQ(buffer->at(10), 1);
  }
  // Leaving the scope drops the last holders of the array. The block goes back with its full
  // capacity of 20, although 11 bytes were in use.
  ASSERT_EQ(recording_allocator_t<char>::released.size(), 2u);
  EXPECT_EQ(recording_allocator_t<char>::released[1], 20u);
}

}  // namespace mem_stream_test
