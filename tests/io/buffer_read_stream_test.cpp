// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/buffer_read_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::first_msg_or_foreign_of;

// Moves a read cursor over a fixed byte range through strings, integers and file times, then
// checks a stopwatch's unit conversions. Each successful read advances past its field, so later
// expectations depend on the order of the earlier reads. Failures are compared by their full
// message, and a read after them shows that the cursor did not move.
TEST(BufferReadStream, StringsEndAtZeroBytesOrAtTheEnd) {
  const std::string bytes = test::hex("41 42 00 43 44");
  io::buffer_read_stream_t stream(bytes.data(), bytes.size());
  EXPECT_EQ(stream.ReadString(), "AB");
  // Position 3 is two letters plus the zero byte, which is consumed but not returned.
  EXPECT_EQ(stream.GetPosition(), 3u);
  EXPECT_FALSE(stream.IsEof());
  EXPECT_EQ(stream.ReadString(), "CD");
  EXPECT_TRUE(stream.IsEof());
}

TEST(BufferReadStream, FieldsAreLittleEndian) {
  // The fields lie back to back, 1 + 4 + 8 + 8 = 21 bytes, so reaching the end proves that each
  // read took its exact width.
  const std::string bytes = test::hex("7F 04030201 0807060504030201 44332211 88776655");
  io::buffer_read_stream_t stream(bytes.data(), bytes.size());
  EXPECT_EQ(stream.ReadByte(), 0x7F);
  EXPECT_EQ(stream.ReadInt(), 0x01020304u);
  EXPECT_EQ(stream.ReadFileSize(), 0x0102030405060708u);
  const FILETIME time = stream.ReadFileTime();
  // The low half comes first in the buffer.
  EXPECT_EQ(time.dwLowDateTime, 0x11223344u);
  EXPECT_EQ(time.dwHighDateTime, 0x55667788u);
  EXPECT_TRUE(stream.IsEof());
}

TEST(BufferReadStream, ShortReadFailsAndLeavesThePosition) {
  const std::string bytes = test::hex("01 02 03 04 05 06");
  io::buffer_read_stream_t stream(bytes.data(), bytes.size());
  EXPECT_EQ(stream.ReadInt(), 0x04030201u);
  // Four of six bytes are used, and the remaining two are too few for a 4-byte or 8-byte field.
  // All three messages report pointer 4, so no failed read consumed anything.
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadInt(); }),
            "Failed to read int from buffer : end of buffer read stream, buffer size '6', stream pointer '4'.");
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadFileSize(); }),
            "Failed to read fsize from buffer : end of buffer read stream, buffer size '6', stream pointer '4'.");
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadFileTime(); }),
            "Failed to read filetime from buffer : end of buffer read stream, buffer size '6', stream pointer '4'.");
  EXPECT_EQ(stream.ReadByte(), 0x05);
}

TEST(BufferReadStream, EveryReadOfAnEmptyBufferFailsWithItsEndText) {
  // A null pointer is accepted with size zero. The messages then leave out the stream pointer.
  io::buffer_read_stream_t stream(nullptr, 0);
  EXPECT_TRUE(stream.IsEof());
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadByte(); }),
            "Failed to read byte from buffer : end of buffer read stream, buffer size '0'.");
  // With no bytes at all a string read fails instead of returning an empty string.
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadString(); }),
            "Failed to read int from buffer : end of buffer read stream, buffer size '0'.");
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadInt(); }),
            "Failed to read int from buffer : end of buffer read stream, buffer size '0'.");
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadFileSize(); }),
            "Failed to read fsize from buffer : end of buffer read stream, buffer size '0'.");
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.ReadFileTime(); }),
            "Failed to read filetime from buffer : end of buffer read stream, buffer size '0'.");
}

TEST(MonotonicStopwatch, ConversionsAndWholeSeconds) {
  // Nanoseconds are cut, not rounded: 999999999 / 1000000 gives 999, and 3000 + 999 = 3999.
  EXPECT_EQ(io::monotonic_stopwatch_t::ToMilliseconds(3, 999999999), 3999u);
  EXPECT_EQ(io::monotonic_stopwatch_t::ToMicroseconds(3, 999999999), 3999999u);
  io::monotonic_stopwatch_t watch;
  watch.Start();
  EXPECT_EQ(watch.ElapsedSeconds(), 0u);
  // The sleep lasts at least 20 ms, so only lower bounds are checked. The final zero relies on
  // less than a second having passed since Start.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(watch.ElapsedMilliseconds(), 20u);
  EXPECT_GE(watch.ElapsedMicroseconds(), 20000u);
  EXPECT_EQ(watch.ElapsedSeconds(), 0u);
}

}  // namespace
