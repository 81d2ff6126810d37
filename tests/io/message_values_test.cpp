// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/io/mem_stream.h"
#include "io/bad_alloc.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/values.h"
#include "tests/core/io/test_devices.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using namespace io::message;
using test::hex;
using test::to_hex;
using testsupport::first_msg_or_foreign_of;

// The buffer form of a value: Serialize into a blob of exactly GetSize bytes.
std::string buffer_form(const IMessageData& value) {
  // The blob has exactly the announced size and the stream refuses to go past it, so a GetSize
  // that is too small throws in Serialize. One that is too large is caught by the position check
  // below.
  auto blob = std::make_shared<Blob>(value.GetSize(), true);
  CSerializationStream stream(blob);
  value.Serialize(stream);
  EXPECT_EQ(stream.GetPosition(), static_cast<std::int32_t>(value.GetSize())) << value.ToString();
  return std::string(reinterpret_cast<const char*>(blob->GetData()), blob->GetLength());
}

std::string device_form(const IMessageData& value) {
  // The second way out of a value: Write goes straight to a device, without a blob and without
  // asking GetSize first.
  test::scripted_dev_t device;
  value.Write(device);
  return device.written;
}

void deserialize_from(IMessageData& value, const std::string& bytes) {
  // The bytes become the content of the blob as they are; a length field inside them is for the
  // value to read.
  auto blob = Blob::Create(bytes.data(), bytes.size());
  CSerializationStream stream(blob);
  value.Deserialize(stream);
}

util::guid_t sample_guid() {
  // Given in the order of the printed text. In the binary form the first three groups are turned
  // round, low byte first, so 00112233 is written as 33 22 11 00, while the last eight bytes keep
  // their order.
  return util::guid_t::from_rfc_bytes(
      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
}

struct form_case_t {
  // A maker and not a finished value, so that each test works on a fresh object.
  std::function<std::shared_ptr<IMessageData>()> make;
  std::uint8_t type;
  std::string bytes;  // hex, written down from the layout
  std::string text;   // ToString
};

// Text lengths count characters and not bytes: the wide "ab" has length 2 and four bytes after it.
// Variable-sized values also appear empty, where only the four-byte length remains.
std::vector<form_case_t> form_cases() {
  return {
      {[] { return Int8::Create(-5); }, 2, "FB", "(Int8) -5"},
      {[] { return UInt8::Create(200); }, 3, "C8", "(UInt8) 200"},
      {[] { return Int16::Create(-2); }, 4, "FE FF", "(Int16) -2"},
      {[] { return UInt16::Create(0x1234); }, 5, "34 12", "(UInt16) 4660"},
      {[] { return Int32::Create(-1); }, 6, "FF FF FF FF", "(Int32) -1"},
      {[] { return UInt32::Create(5); }, 7, "05 00 00 00", "(UInt32) 5"},
      {[] { return Int64::Create(-0x0102030405060708LL); }, 8, "F8 F8 F9 FA FB FC FD FE", "(Int64) -72623859790382856"},
      {[] { return UInt64::Create(0x0102030405060708ULL); }, 9, "08 07 06 05 04 03 02 01",
       "(UInt64) 72623859790382856"},
      {[] { return Float32::Create(1.5f); }, 10, "00 00 C0 3F", "(Float32) 1.500000"},
      {[] { return Float64::Create(0.1); }, 11, "9A 99 99 99 99 99 B9 3F", "(Float64) 0.10000000000000"},
      {[] { return String::Create("abc"); }, 12, "03 00 00 00 61 62 63", "(String) \"abc\""},
      {[] { return String::Create(""); }, 12, "00 00 00 00", "(String) \"\""},
      {[] { return WString::Create(L"ab"); }, 13, "02 00 00 00 61 00 62 00", "(WString) \"ab\""},
      {[] { return Guid::Create(sample_guid()); }, 14, "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF",
       "(Guid) {00112233-4455-6677-8899-aabbccddeeff}"},
      {[] { return Boolean::Create(true); }, 15, "01", "(Boolean) true"},
      {[] { return Boolean::Create(false); }, 15, "00", "(Boolean) false"},
      {[] { return Blob::Create("abc", 3); }, 1, "03 00 00 00 61 62 63", "(Blob) Length = 3, Capacity = 3"},
      {[] { return Blob::Create(); }, 1, "00 00 00 00", "(Blob) Length = 0, Capacity = 0"},
  };
}

TEST(MessageValues, EachValueHasItsTypeIdTextAndTheBinaryFormOfTheLayout) {
  for (const auto& c : form_cases()) {
    const auto value = c.make();
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value->GetType(), c.type);
    EXPECT_EQ(value->ToString(), c.text);
    // The size includes the length field, so "abc" measures 4 + 3 = 7 bytes.
    EXPECT_EQ(value->GetSize(), hex(c.bytes).size());
    EXPECT_EQ(to_hex(buffer_form(*value)), to_hex(hex(c.bytes)));
    // The device form is held against the same bytes as the buffer form, so a change to one path
    // alone fails here.
    EXPECT_EQ(to_hex(device_form(*value)), to_hex(hex(c.bytes)));
  }
}

TEST(MessageValues, BufferAndDeviceFormsReadBackToTheSameValue) {
  for (const auto& c : form_cases()) {
    SCOPED_TRACE(c.text);
    // The object is made from the type id alone, so this also ties each id to its class.
    const auto from_buffer = CGenericMessage::CreateByType(c.type);
    deserialize_from(*from_buffer, hex(c.bytes));
    // Values are compared by their text. For a blob that covers length and capacity but not the
    // content.
    EXPECT_EQ(from_buffer->ToString(), c.text);

    const auto from_device = CGenericMessage::CreateByType(c.type);
    test::scripted_dev_t device(hex(c.bytes));
    from_device->Read(device);
    EXPECT_EQ(from_device->ToString(), c.text);
    // The read must stop exactly at the end of the value, because a field after it would otherwise
    // lose its first bytes.
    EXPECT_EQ(device.position(), hex(c.bytes).size());
  }
}

TEST(MessageValues, AnyNonZeroBooleanByteReadsAsTrueAndWritesBackAsOne) {
  Boolean value;
  deserialize_from(value, hex("02"));
  EXPECT_TRUE(value.GetValue());
  // The byte 02 is not kept; the value is reduced to true and written as 01.
  EXPECT_EQ(to_hex(buffer_form(value)), "01");
}

TEST(MessageValues, NegativeTextLengthsAreRefused) {
  String text;
  // The four bytes are -1 as a signed length. It has to be refused before it serves as a size,
  // where it would turn into a huge number.
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(text, hex("FF FF FF FF")); }),
            "String::Read(): Failed to read string with negative length");
  WString wide;
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(wide, hex("FF FF FF FF")); }),
            "WString::Read(): Failed to read string with negative length");
  // Here the length is -2 and arrives through the device path, which has to make the same check
  // with the same message.
  test::scripted_dev_t device(hex("FE FF FF FF"));
  EXPECT_EQ(first_msg_or_foreign_of([&] { text.Read(device); }),
            "String::Read(): Failed to read string with negative length");
}

#ifdef _WIN32
// The Windows build's wide strings are UTF-16 units already: a character
// above U+FFFF is its surrogate pair, two units counted as two, and survives.
TEST(MessageValues, WideCharactersAboveTheBmpAreTheirSurrogatePair) {
  const std::wstring text = L"a\xD83D\xDE00";
  WString value(text);
  // The length counts UTF-16 units, one for "a" and two for the pair, and each unit is written low
  // byte first.
  EXPECT_EQ(to_hex(buffer_form(value)), "03 00 00 00 61 00 3D D8 00 DE");
  WString back;
  deserialize_from(back, buffer_form(value));
  EXPECT_EQ(back.GetValue(), text);
}
#else
TEST(MessageValues, WideCharactersAboveTheBmpKeepOnlyTheirLow16Bits) {
  WString value(std::wstring(1, static_cast<wchar_t>(0x1F600)));
  // 0x1F600 is cut to 0xF600, written as 00 F6, and the length stays 1. The upper bits are gone,
  // so reading back gives a different character.
  EXPECT_EQ(to_hex(buffer_form(value)), "01 00 00 00 00 F6");
  WString back;
  deserialize_from(back, buffer_form(value));
  EXPECT_EQ(back.GetValue(), std::wstring(1, static_cast<wchar_t>(0xF600)));
}
#endif

TEST(MessageValues, BlobSizeLimitIsFourBelowTheLargestSignedInt) {
  // The largest signed 32-bit int is 2147483647, and four less is 2147483643, so this size is one
  // too many. Both sizing constructors make the check before they allocate.
  EXPECT_EQ(first_msg_or_foreign_of([] { Blob b(2147483644, true); }),
            "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483644]");
  EXPECT_EQ(first_msg_or_foreign_of([] { Blob b(2147483644, std::uint8_t{7}); }),
            "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483644]");
  Blob largest(Blob::kMaxSize, true);  // untouched zero pages: no real memory
  EXPECT_EQ(largest.GetLength(), Blob::kMaxSize);
  Blob empty;
  EXPECT_EQ(first_msg_or_foreign_of([&] { empty.Resize(Blob::kMaxSize + 1); }),
            "Failed to resize buffer. Max blob size: [2147483643], New blob size: [2147483644]");
  EXPECT_EQ(first_msg_or_foreign_of([&] { empty.Reserve(Blob::kMaxSize + 1); }),
            "Failed to reserve buffer. Max blob size: [2147483643], Reserve size: [2147483644]");
  // The refused Resize and Reserve must leave the blob as it was.
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(MessageValues, BlobShrinksWithoutFreeingAndExposesOldBytesWhenRegrown) {
  // The explicit byte type selects the constructor that fills; a bool as second argument selects
  // the other one, used with true elsewhere in these tests.
  Blob blob(8, std::uint8_t{0xAB});
  blob.Resize(2);
  EXPECT_EQ(blob.GetLength(), 2u);
  EXPECT_EQ(blob.GetCapacity(), 8u);
  // Growing within the capacity does not clear anything: byte 7 still holds 0xAB from before the
  // shrink. Whoever regrows a blob has to overwrite the new part before sending it.
  blob.Resize(8);
  EXPECT_EQ(blob.GetData()[7], 0xAB);
  // A request below the capacity changes nothing, so Reserve(4) leaves 8.
  blob.Reserve(4);
  EXPECT_EQ(blob.GetCapacity(), 8u);
  // A larger request sets the capacity to exactly 32 and keeps the length of 8 and the content.
  blob.Reserve(32);
  EXPECT_EQ(blob.GetCapacity(), 32u);
  EXPECT_EQ(blob.GetLength(), 8u);
  EXPECT_EQ(blob.GetData()[0], 0xAB);

  Blob zeros(0, true);
  // A blob of length zero has no buffer at all, so its data pointer is null.
  EXPECT_EQ(zeros.GetData(), nullptr);
  Blob copied("xyz", 3);
  EXPECT_EQ(std::memcmp(copied.GetData(), "xyz", 3), 0);
}

TEST(MessageValues, DetachedBlobGivesUpItsBuffer) {
  Blob blob("data", 4);
  // The pointer is taken before Detach, since afterwards the blob no longer knows the buffer.
  std::uint8_t* data = blob.GetData();
  blob.Detach();
  EXPECT_EQ(blob.GetData(), nullptr);
  EXPECT_EQ(blob.GetLength(), 0u);
  EXPECT_EQ(blob.GetCapacity(), 0u);
  // After Detach the caller owns the buffer and has to release it, with free and not with delete.
  std::free(data);
}

TEST(MessageValues, NegativeBlobLengthFailsTheSizeTestAsItsUnsignedImage) {
  Blob blob;
  // The length -1 is widened to 64 bits and becomes 18446744073709551615. That is above the
  // maximum, so the ordinary size test refuses it without a test for negative lengths.
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(blob, hex("FF FF FF FF")); }),
            "Failed to resize buffer. Max blob size: [2147483643], New blob size: [18446744073709551615]");
  test::scripted_dev_t device(hex("FF FF FF FF"));
  EXPECT_EQ(first_msg_or_foreign_of([&] { blob.Read(device); }),
            "Failed to resize buffer. Max blob size: [2147483643], New blob size: [18446744073709551615]");
}

TEST(MessageValues, LengthsBeyondTheBufferFailBeforeAnythingIsAllocated) {
  Blob blob;
  // Low byte first, the length is 0x70000000 = 1879048192, which is below the blob limit. Only the
  // comparison with the two bytes left can refuse it, and the capacity of 0 shows that this
  // happens before the buffer grows.
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(blob, hex("00 00 00 70 01 02")); }),
            "CSerializationStream::Read(): Failed to read from buffer, not enough data");
  EXPECT_EQ(blob.GetCapacity(), 0u);
  String text;
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(text, hex("05 00 00 00 61 62")); }),
            "CSerializationStream::Read(): Failed to read from buffer, not enough data");
  WString wide;
  // 0x40000000 characters are 2147483648 bytes, one more than a signed 32-bit int holds. The
  // doubled length must not wrap into a small or negative number that passes the test.
  EXPECT_EQ(first_msg_or_foreign_of([&] { deserialize_from(wide, hex("00 00 00 40 61 00")); }),
            "CSerializationStream::Read(): Failed to read from buffer, not enough data");
}

TEST(MessageValues, ShortDeviceReadsFailInsteadOfLeavingZeros) {
  struct case_t {
    std::shared_ptr<IMessageData> value;
    std::string input;
    std::string error;
  };
  const std::string short8 =
      "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8).";
  // For texts and blobs the length field is complete and the content is cut. The expected number
  // counts content bytes alone, so two wide characters expect 4, of which 3 arrive.
  const case_t cases[] = {
      {UInt64::Create(), hex("01 02 03"), short8},
      {Float64::Create(), hex("01 02 03"), short8},
      {Int16::Create(), hex("01"),
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (2)."},
      {Guid::Create(), hex("01 02 03"),
       "Failed to retrieve value from the binary stream: received less bytes (3) than expected (16)."},
      {Boolean::Create(), "",
       "Failed to retrieve value from the binary stream: received less bytes (0) than expected (1)."},
      {String::Create(), hex("05 00 00 00 61 62"),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (5)."},
      {WString::Create(), hex("02 00 00 00 61 00 62"),
       "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."},
      {Blob::Create(), hex("04 00 00 00 61"),
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (4)."},
      {UInt32::Create(), hex("01 02"),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
  };
  for (const auto& c : cases) {
    // The text is taken before the read, so the trace names the type with its default value.
    SCOPED_TRACE(c.value->ToString());
    test::scripted_dev_t device(c.input);
    EXPECT_EQ(first_msg_or_foreign_of([&] { c.value->Read(device); }), c.error);
  }
}

TEST(MessageValues, HugeClaimedDeviceLengthsAllocateOnlyWhatArrives) {
  // A peer claims almost 2 GiB and sends 10 bytes.
  Blob blob;
  // The length is 0x7FFFFFF0 = 2147483632, just under the blob limit, so the size test lets it
  // through and the read itself has to limit the memory.
  test::scripted_dev_t device(hex("F0 FF FF 7F") + std::string(10, 'x'));
  EXPECT_EQ(first_msg_or_foreign_of([&] { blob.Read(device); }),
            "Failed to retrieve value from the binary stream: received less bytes (10) than expected (2147483632).");
  // The buffer grows as bytes arrive: ten of them may cost 64 KiB at most. The error still states
  // the whole claimed length and not the size of one step.
  EXPECT_LE(blob.GetCapacity(), 64u * 1024);

  String text;
  test::scripted_dev_t text_device(hex("F0 FF FF 7F") + std::string(10, 'x'));
  EXPECT_EQ(first_msg_or_foreign_of([&] { text.Read(text_device); }),
            "Failed to retrieve value from the binary stream: received less bytes (10) than expected (2147483632).");
}

TEST(MessageValues, LargeDeviceBlobArrivesWholeAcrossGrowthSteps) {
  // The payload is well over the 64 KiB allowed above for a first step, so the buffer has to grow
  // while reading and must carry the earlier bytes along.
  std::string payload(300000, '\0');
  // Multiples of 7 modulo 256 repeat only after 256 bytes, so content shifted by less than that
  // does not compare equal.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The length is copied as it lies in memory, which on a little-endian machine is the low byte
  // first order the blob expects.
  std::string input(reinterpret_cast<const char*>(&length), 4);
  input += payload;
  test::scripted_dev_t device(input);
  Blob blob;
  blob.Read(device);
  ASSERT_EQ(blob.GetLength(), payload.size());
  EXPECT_EQ(std::memcmp(blob.GetData(), payload.data(), payload.size()), 0);
}

TEST(MessageValues, ShortDeviceWritesFail) {
  // The device takes at most two bytes in one write, so already the four-byte length is cut short.
  test::scripted_dev_t device("", 2);
  EXPECT_EQ(first_msg_or_foreign_of([&] { String("abc").Write(device); }),
            "Failed to write value to the binary stream: written less bytes (2) than expected (4).");
  // The limit applies to each write and not to the total: the four length bytes pass, then 5 of
  // the 8 content bytes are taken.
  test::scripted_dev_t device2("", 5);
  EXPECT_EQ(first_msg_or_foreign_of([&] { Blob("abcdefgh", 8).Write(device2); }),
            "Failed to write value to the binary stream: written less bytes (5) than expected (8).");
}

TEST(MessageValues, EmptyTextsStillIssueTheirTextWrite) {
  test::scripted_dev_t device;
  String().Write(device);
  // An empty text makes two writes, the length and then zero bytes, while an empty blob stops
  // after the length. A device that counts or frames its writes sees the difference.
  EXPECT_EQ(device.write_sizes, (std::vector<std::uint64_t>{4, 0}));
  test::scripted_dev_t blob_device;
  Blob().Write(blob_device);
  EXPECT_EQ(blob_device.write_sizes, (std::vector<std::uint64_t>{4}));
}

TEST(SerializationStream, StopsAtTheBlobLengthWithoutMoving) {
  // Thirteen bytes are filled exactly by writes of 10 and 3, so the next single byte is the first
  // that does not fit.
  auto blob = std::make_shared<Blob>(13, true);
  CSerializationStream stream(blob);
  const char data[13] = "abcdefghijkl";
  stream.Write(data, 10);
  stream.Write(data, 3);
  EXPECT_EQ(first_msg_or_foreign_of([&] { stream.Write(data, 1); }),
            "CSerializationStream::Write(): Failed to write into buffer, not enough space");
  // The refused write takes nothing and leaves the position where it was, so there is no partial
  // copy.
  EXPECT_EQ(stream.GetPosition(), 13);

  CSerializationStream reader(blob);
  char out[14];
  reader.Read(out, 12);
  // One byte is left and two are asked for. The read is refused as a whole instead of giving the
  // one.
  EXPECT_EQ(first_msg_or_foreign_of([&] { reader.Read(out, 2); }),
            "CSerializationStream::Read(): Failed to read from buffer, not enough data");
  EXPECT_EQ(reader.GetPosition(), 12);
  // Added to the position this length would wrap: 12 + (2^64 - 1) is 11 in 64 bits, which looks
  // smaller than 13. The test must therefore compare with the bytes left.
  EXPECT_EQ(first_msg_or_foreign_of([&] { reader.Read(out, UINT64_MAX); }),
            "CSerializationStream::Read(): Failed to read from buffer, not enough data");
  // After two refused reads the last byte is still there to be read.
  reader.Read(out, 1);
  EXPECT_EQ(out[0], 'c');  // the 13th byte: the third of the second write

  // A null blob is refused in the constructor, so Read and Write need not test for it.
  EXPECT_EQ(first_msg_or_foreign_of([] { CSerializationStream s(nullptr); }),
            "CSerializationStream::CSerializationStream(): Incorrect parameter <data: {null}>");
}

TEST(BadAlloc, CloneFoldsEveryLineIntoOneAndRethrowKeepsTheClass) {
  exc::CBadAlloc e("first");
  e.add_msg("second");
  const auto copy = e.clone();
  // The original holds two messages and the copy one line with a line break inside, so code that
  // walks the lines of a copy sees fewer entries but the same text.
  ASSERT_EQ(copy->get_lines().size(), 1u);
  EXPECT_EQ(copy->get_lines()[0].text, "first\nsecond");
  EXPECT_NE(dynamic_cast<exc::CBadAlloc*>(copy.get()), nullptr);
  // The copy is held through a base pointer. The rethrow has to go through the object itself to
  // keep the class, since a plain throw of the dereferenced pointer would cut it down to the base.
  EXPECT_THROW(copy->rethrow(), exc::CBadAlloc);
  EXPECT_STREQ(exc::CBadAlloc().what(), "bad_alloc");
}

}  // namespace
