// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/binary_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <typeinfo>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/array.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using test::bytes;
using test::scripted_dev_t;

// Drives a binary stream over a scripted in-memory device, which serves a given input and records
// what is written and the size of each request. The stream keeps a shared pointer to the device,
// so a test can act through the stream and then inspect the same device. The tests pin the byte
// layout, the error texts for transfers cut short, and how the reader behaves when a stored length
// is wrong. The device must stay declared before the stream, which is initialised from it.
struct fixture_t {
  explicit fixture_t(std::string input = {}, std::uint64_t write_limit = UINT64_MAX)
      : device(std::make_shared<scripted_dev_t>(std::move(input), write_limit)), stream(device) {}
  std::shared_ptr<scripted_dev_t> device;
  io::binary_stream_tt stream;
};

using testsupport::first_msg_of;
using testsupport::what_of;

TEST(BinaryStream, FieldsAreWrittenLittleEndianBackToBackWithoutFraming) {
  fixture_t f;
  f.stream.WriteValue<std::uint8_t>(0xAB);
  // Negative numbers are stored in two's complement, low byte first, so -2 becomes FE FF.
  f.stream.WriteValue<std::int16_t>(-2);
  f.stream.WriteValue<std::uint32_t>(0x01020304);
  f.stream.WriteValue<std::int64_t>(0x1122334455667788LL);
  f.stream.WriteValue(true);
  f.stream.WriteValue(false);
  f.stream.WriteValue(1.0f);
  f.stream.WriteValue(-2.0);
  // Text is written as a 4-byte count followed by its bytes, with no terminator. Empty text is
  // therefore the count alone.
  f.stream.WriteString("abc");
  f.stream.WriteString(std::string());
  f.stream.WriteString(std::wstring(L"\u00e9"));  // U+00E9 is two UTF-8 bytes
  f.stream.WriteBlob(cnt::array_t<char>{'\x00', '\xff'});

  // The fields add up to 52 bytes with no padding between them: 29 for the numbers and bools, then
  // 7, 4 and 6 for the three strings, and 6 for the blob.
  const std::string expected = bytes({0xAB,                                            // u8
                                      0xFE, 0xFF,                                      // i16 -2
                                      0x04, 0x03, 0x02, 0x01,                          // u32
                                      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // i64
                                      0x01, 0x00,                                      // bools
                                      0x00, 0x00, 0x80, 0x3F,                          // float 1.0
                                      0,    0,    0,    0,    0,    0,    0x00, 0xC0,  // double -2.0
                                      0x03, 0,    0,    0,    'a',  'b',  'c',         // "abc"
                                      0,    0,    0,    0,                             // ""
                                      0x02, 0,    0,    0,    0xC3, 0xA9,              // L"é" as UTF-8
                                      0x02, 0,    0,    0,    0x00, 0xFF});            // blob
  EXPECT_EQ(f.device->written, expected);

  // Reading starts from the literal bytes and not from what the writer produced, so the same
  // mistake in writer and reader could not cancel out.
  fixture_t r(expected);
  EXPECT_EQ(r.stream.ReadValue<std::uint8_t>(), 0xAB);
  EXPECT_EQ(r.stream.ReadValue<std::int16_t>(), -2);
  EXPECT_EQ(r.stream.ReadValue<std::uint32_t>(), 0x01020304u);
  EXPECT_EQ(r.stream.ReadValue<std::int64_t>(), 0x1122334455667788LL);
  EXPECT_TRUE(r.stream.ReadValue<bool>());
  EXPECT_FALSE(r.stream.ReadValue<bool>());
  EXPECT_EQ(r.stream.ReadValue<float>(), 1.0f);
  EXPECT_EQ(r.stream.ReadValue<double>(), -2.0);
  // Holds old text first, so the read has to replace it and not append to it.
  std::string text = "old";
  r.stream.ReadString(text);
  EXPECT_EQ(text, "abc");
  r.stream.ReadString(text);
  EXPECT_EQ(text, "");
  std::wstring wide;
  r.stream.ReadString(wide);
  EXPECT_EQ(wide, L"\u00e9");
  cnt::array_t<char> blob;
  r.stream.ReadBlob(blob);
  EXPECT_EQ(blob, (cnt::array_t<char>{'\x00', '\xff'}));
  // Every byte has been used and none was read ahead, so a caller may go on reading right after
  // the last field.
  EXPECT_EQ(r.device->position(), expected.size());
}

TEST(BinaryStream, EachValueIsOneDeviceCallOfItsWidth) {
  fixture_t f;
  f.stream.WriteValue<std::uint64_t>(1);
  f.stream.WriteString("xy");
  // The integer goes out in one call of 8 bytes. The string takes two, 4 for its count and 2 for
  // its text, so a device can stop between them.
  EXPECT_THAT(f.device->write_sizes, testing::ElementsAre(8u, 4u, 2u));
}

TEST(BinaryStream, StoredBoolByteOtherThanZeroReadsTrue) {
  // The writer stores 1 for true, but the reader accepts every nonzero byte as true and does not
  // refuse it.
  fixture_t f(bytes({0x02}));
  EXPECT_TRUE(f.stream.ReadValue<bool>());
}

// One truncated input, the read to try on it, and the exact message it must produce.
struct short_read_case_t {
  const char* name;
  std::string input;
  std::function<void(io::binary_stream_tt&)> read;
  std::string message;
};

TEST(BinaryStream, ShortTransfersThrowTheCountingMessages) {
  // The wording depends on which part was cut. The count is read as an ordinary 4-byte value, so
  // "3, 0" reports 2 of 4 bytes. Once the count is complete, the body has its own message with the
  // count as the expected amount, and blobs share the wording used for strings.
  const std::vector<short_read_case_t> cases = {
      {"u32 from 2 bytes", bytes({1, 2}), [](io::binary_stream_tt& s) { s.ReadValue<std::uint32_t>(); },
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
      {"string count cut", bytes({3, 0}),
       [](io::binary_stream_tt& s) {
         std::string t;
         s.ReadString(t);
       },
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
      {"string ends after count", bytes({3, 0, 0, 0}),
       [](io::binary_stream_tt& s) {
         std::string t;
         s.ReadString(t);
       },
       "Failed to retrieve string from the IO device: received less bytes (0) than expected (3)."},
      {"string body cut", bytes({5, 0, 0, 0, 'a', 'b'}),
       [](io::binary_stream_tt& s) {
         std::string t;
         s.ReadString(t);
       },
       "Failed to retrieve string from the IO device: received less bytes (2) than expected (5)."},
      {"blob body cut", bytes({4, 0, 0, 0, 'a'}),
       [](io::binary_stream_tt& s) {
         cnt::array_t<char> b;
         s.ReadBlob(b);
       },
       "Failed to retrieve string from the IO device: received less bytes (1) than expected (4)."},
      {"exact read", bytes({9}),
       [](io::binary_stream_tt& s) {
         char b[3];
         s.ReadExact(b, 3);
       },
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (3)."},
  };
  for (const auto& c : cases) {
    // A new device for each case, so that bytes left unread by one cannot feed the next.
    fixture_t f(c.input);
    EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { c.read(f.stream); }), c.message) << c.name;
  }
}

TEST(BinaryStream, ShortWriteThrowsWithCountWrittenAndExpected) {
  fixture_t f({}, 3);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { f.stream.WriteValue<std::uint64_t>(7); }),
            "Failed to write value to the binary stream: written less bytes (3) than expected (8).");
  // The limit holds for each device call: the 4-byte count passes under the limit of 5, and then
  // the 6-byte body stops at 5. The message speaks of the body alone.
  fixture_t g({}, 5);
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { g.stream.WriteString("abcdef"); }),
            "Failed to write value to the binary stream: written less bytes (5) than expected (6).");
}

TEST(BinaryStream, FailedReadLeavesTargetEmpty) {
  fixture_t f(bytes({3, 0, 0, 0, 'x'}));
  std::string text = "previous";
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { f.stream.ReadString(text); }),
            "Failed to retrieve string from the IO device: received less bytes (1) than expected (3).");
  // The one byte that did arrive is not handed over either, so a caller that catches the exception
  // sees neither old nor partial text.
  EXPECT_EQ(text, "");

  fixture_t g(bytes({3, 0, 0, 0, 'x'}));
  // Starts with five elements, so being empty afterwards shows that the old content was cleared as
  // well.
  cnt::array_t<char> blob(5, 'q');
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { g.stream.ReadBlob(blob); }),
            "Failed to retrieve string from the IO device: received less bytes (1) than expected (3).");
  EXPECT_TRUE(blob.empty());
}

// A damaged count must not size an allocation: the reader asks the device
// for bounded chunks and fails on the bytes that are really there.
TEST(BinaryStream, DamagedHugeCountFailsOnDeliveredBytesWithoutHugeAllocation) {
  // Four FF bytes are a count of 4294967295, the largest the format can hold, while only ten bytes
  // follow.
  std::string input = bytes({0xFF, 0xFF, 0xFF, 0xFF});
  input += std::string(10, 'z');
  for (bool blob : {false, true}) {
    fixture_t f(input);
    const std::string message = first_msg_of<exc::runtime_exc_t>([&] {
      if (blob) {
        cnt::array_t<char> target;
        f.stream.ReadBlob(target);
      } else {
        std::string target;
        f.stream.ReadString(target);
      }
    });
    EXPECT_EQ(message,
              "Failed to retrieve string from the IO device: received less bytes (10) than expected (4294967295).");
    // Checks each size requested from the device, since a single request as large as the count
    // would need a buffer of that size.
    EXPECT_THAT(f.device->read_sizes, testing::Each(testing::Le(io::kUnsizedReadChunk)));
  }
}

TEST(BinaryStream, LongStringArrivesWholeAcrossChunks) {
  // Three full chunks and a remainder of 17, so the loop has to handle both whole chunks and a
  // short last one.
  const std::uint32_t length = 3 * io::kUnsizedReadChunk + 17;
  std::string text(length, '\0');
  // The low byte of i * 7 repeats every 256 bytes, so the second term shifts the pattern every
  // 512. Neighbouring stretches then differ, and a chunk that was swapped or stored twice would
  // show.
  for (std::uint32_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 7 + (i >> 9));
  fixture_t w;
  w.stream.WriteString(text);

  fixture_t r(w.device->written);
  std::string back;
  r.stream.ReadString(back);
  EXPECT_EQ(back, text);

  // One byte missing at the very end: every byte but that one is counted.
  fixture_t cut(w.device->written.substr(0, w.device->written.size() - 1));
  // The count received is summed over all chunks, not taken from the last one, which is why it is
  // length - 1.
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { cut.stream.ReadString(back); }),
            "Failed to retrieve string from the IO device: received less bytes (" + std::to_string(length - 1) +
                ") than expected (" + std::to_string(length) + ").");
}

TEST(BinaryStream, TextOf4GiBIsRefusedBeforeAnyByteIsWritten) {
  const char small[1] = {'a'};
  // Never dereferenced beyond the first byte: the length check comes first.
  const std::string_view huge(small, std::size_t{1} << 32);
  fixture_t f;
  // The length 4294967296 is one more than a 32-bit count can hold. The type names in the message
  // come from typeid because their spelling differs between compilers.
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { f.stream.WriteString(huge); }),
            std::string("Unable to cast value from [") + typeid(std::uint64_t).name() + "] to [" + typeid(std::uint32_t).name() + "]. Value: [4294967296]");
  // Not even the count may go out, or the data would hold a length with no text behind it.
  EXPECT_TRUE(f.device->write_sizes.empty());
}

TEST(BinaryStream, RedirectorChainReturnsInnermostCounts) {
  auto inner = std::make_shared<scripted_dev_t>("hello", 2);
  auto middle = std::make_shared<io::io_dev_redirector_t>(inner);
  io::io_dev_redirector_t outer(middle);
  char buffer[8] = {};
  // Eight bytes are asked for and five arrive, with no exception. Devices and redirectors report
  // the amount actually moved, and turning a short transfer into an error is left to the stream
  // and the exact helpers.
  EXPECT_EQ(outer.Read(buffer, 8), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The inner device takes at most two bytes a call, and that count passes through both
  // redirectors unchanged.
  EXPECT_EQ(outer.Write("abc", 3), 2u);
  EXPECT_EQ(inner->written, "ab");
  EXPECT_EQ(middle->get_device(), inner);
}

TEST(BinaryStream, BareDeviceHelpersUseTheStreamMessages) {
  // Holds three bytes to read and accepts one byte per write, so both helpers below come up short
  // without a stream around the device.
  scripted_dev_t device(bytes({1, 2, 3}), 1);
  std::uint32_t value = 0;
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::read_exact(device, &value, 4); }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");
  EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { io::write_exact(device, "ab", 2); }),
            "Failed to write value to the binary stream: written less bytes (1) than expected (2).");
}

}  // namespace
