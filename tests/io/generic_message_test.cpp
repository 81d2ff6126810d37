// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/io/binary_stream.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/message_keys.h"
#include "io/message/values.h"
#include "tests/core/io/test_devices.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace generic_message_test {

using namespace io::message;
using test::hex;
using test::to_hex;
using testsupport::first_msg_or_foreign_of;

// The scripted device collects what the stream writes, so a message can be compared as raw bytes.
std::string serialized(const CGenericMessage& message) {
  auto device = std::make_shared<test::scripted_dev_t>();
  io::binary_stream_tt stream(device);
  message.Serialize(stream);
  return device->written;
}

// Members are initialised in the order they are declared, so device must stay above stream, which
// is built from it. Keeping the device within reach lets a test check how far a read went.
struct reader_t {
  explicit reader_t(const std::string& bytes) : device(std::make_shared<test::scripted_dev_t>(bytes)), stream(device) {}
  std::shared_ptr<CGenericMessage> read() { return CGenericMessage::Deserialize(stream); }
  std::shared_ptr<test::scripted_dev_t> device;
  io::binary_stream_tt stream;
};

TEST(GenericMessage, EmptyMessageIsTheThirteenBytesOfTheLayout) {
  CGenericMessage message;
  // One marker byte, EE, is followed by a four-byte little-endian block length. The 8 bytes it
  // counts are the class identifier and an item count of zero, which makes 1 + 4 + 8 = 13.
  EXPECT_EQ(to_hex(serialized(message)), "EE 08 00 00 00 0F 71 83 77 00 00 00 00");
  EXPECT_EQ(message.GetSize(), 13u);
  // The extra parentheses keep the macro from splitting the braced initialiser at its comma.
  EXPECT_EQ(message.GetHeader(), (SMessageHeader{0, 0}));
  EXPECT_EQ(message.ToString(), "Class: Generic message, Sequence: 0");
}

TEST(GenericMessage, ScalarItemSitsInsideTheBlock) {
  CGenericMessage message;
  message.Set(keys::MessageId, UInt32::Create(5));
  // The block length 0x11 is 17: 8 fixed bytes plus one item of 9, made of a four-byte key, a type
  // byte and a four-byte value. The marker and length field bring the message to 22 bytes.
  const std::string expected = "EE 11 00 00 00 0F 71 83 77 01 00 00 00 01 00 54 09 07 05 00 00 00";
  EXPECT_EQ(to_hex(serialized(message)), expected);
  EXPECT_EQ(message.GetSize(), hex(expected).size());

  reader_t reader(hex(expected));
  const auto back = reader.read();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Get<UInt32>(keys::MessageId)->GetValue(), 5u);
  EXPECT_EQ(back->GetItems().size(), 1u);
}

TEST(GenericMessage, BlobPayloadFollowsTheBlock) {
  CGenericMessage message;
  message.Set(keys::Buffer, Blob::Create("abc", 3));
  // The block length 0x0D is 13 and counts just the blob's key and type byte: 8 + 5. The payload,
  // a four-byte length and its bytes, comes after the block and is not part of that length.
  const std::string expected = "EE 0D 00 00 00 0F 71 83 77 01 00 00 00 07 00 54 09 01 03 00 00 00 61 62 63";
  EXPECT_EQ(to_hex(serialized(message)), expected);
  EXPECT_EQ(message.GetSize(), hex(expected).size());

  reader_t reader(hex(expected));
  const auto back = reader.read();
  ASSERT_TRUE(back);
  const auto blob = back->Get<Blob>(keys::Buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->GetData()), blob->GetLength()), "abc");
  // A reader that stopped at the end of the block would leave the payload in the stream, to be
  // taken for the start of the next message.
  EXPECT_EQ(reader.device->position(), hex(expected).size());
}

TEST(GenericMessage, ItemsGoInAscendingKeyOrderAndBlobsAfterTheBlockInKeyOrder) {
  CGenericMessage message;
  // The largest key goes in first to show that insertion order does not matter. Keys sort as
  // unsigned numbers; a signed comparison would put this one at the front.
  message.Set(0xFFFFFFF0, Blob::Create("Z", 1));
  message.Set(keys::Length, UInt8::Create(9));
  message.Set(keys::Buffer, Blob::Create("yy", 2));
  message.Set(keys::MessageId, Boolean::Create(true));
  message.Set(keys::Length, UInt8::Create(7));  // the last value of a key wins
  // The block length 0x1E is 30: 8 fixed bytes, two scalar items of 6 and two blob entries of 5.
  // Payloads carry no key, so the reader can match them to their blobs only by this shared order.
  const std::string expected =
      "EE 1E 00 00 00 0F 71 83 77 04 00 00 00"
      " 01 00 54 09 0F 01"  // MessageId: Boolean true
      " 05 00 54 09 03 07"  // Length: UInt8 7
      " 07 00 54 09 01"     // Buffer: Blob
      " F0 FF FF FF 01"     // 0xFFFFFFF0: Blob
      " 02 00 00 00 79 79"  // Buffer's payload
      " 01 00 00 00 5A";    // 0xFFFFFFF0's payload
  // Passing the expected text through hex and back evens out its spacing, which is irregular
  // because of the split literals.
  EXPECT_EQ(to_hex(serialized(message)), to_hex(hex(expected)));
  EXPECT_EQ(message.GetSize(), hex(expected).size());

  reader_t reader(hex(expected));
  const auto back = reader.read();
  ASSERT_TRUE(back);
  EXPECT_EQ(to_hex(serialized(*back)), to_hex(hex(expected)));
  EXPECT_EQ(back->Get(0xFFFFFFF0)->ToString(), "(Blob) Length = 1, Capacity = 1");
}

TEST(GenericMessage, SizeMatchesTheWrittenBytesForEveryKindOfItem) {
  CGenericMessage message;
  std::uint32_t key = 1;
  // Type codes 1 to 15 cover the range CreateByType accepts; the damaged-input test below shows 0
  // and 16 refused. Each item gets a key of its own, since a repeated key would replace the
  // earlier value.
  for (std::uint8_t type = 1; type <= 15; ++type) message.Set(key++, CGenericMessage::CreateByType(type));
  // Items fresh from CreateByType carry no chosen contents, so filled strings and a filled blob
  // are added to test the parts whose size varies.
  message.Set(key++, String::Create("some text"));
  message.Set(key++, WString::Create(L"wide"));
  message.Set(key++, Blob::Create("12345", 5));
  const std::string bytes = serialized(message);
  EXPECT_EQ(message.GetSize(), bytes.size());
  reader_t reader(bytes);
  const auto back = reader.read();
  ASSERT_TRUE(back);
  EXPECT_EQ(serialized(*back), bytes);
}

TEST(GenericMessage, AByteOtherThanTheMarkerMeansNoMessageAndIsConsumed) {
  // A wrong first byte gives null, not an exception, and exactly one byte is used up. The EE
  // behind it is still unread, so a caller can try again from there. Empty input is different: it
  // throws, as the first case below shows.
  reader_t reader(hex("EF EE"));
  EXPECT_EQ(reader.read(), nullptr);
  EXPECT_EQ(reader.device->position(), 1u);
}

TEST(GenericMessage, DamagedHeadersAndItemsAreRefused) {
  // Each case pairs a name for the failure trace with raw bytes and the exact first message, so
  // the table also fixes which check fires first.
  struct case_t {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The last three lengths sit at limits. 0x80000000 is sign-extended to 18446744071562067968,
  // 0x7FFFFFFC is one above the blob maximum, and 0x04000001 is one above the block maximum. The
  // second also exceeds the block maximum yet gives the blob message, so the blob limit is checked
  // first.
  const case_t cases[] = {
      {"nothing", "", "Failed to retrieve value from the binary stream: received less bytes (0) than expected (1)."},
      {"cut length", "EE 08 00",
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
      {"zero length", "EE 00 00 00 00", "Failed to read from stream"},
      {"identifier", "EE 08 00 00 00 0F 71 83 78 00 00 00 00",
       "CGenericMessage::Deserialize(): Identifier of {CGenericMessage} class is incorrect"},
      {"block shorter than the identifier", "EE 02 00 00 00 0F 71",
       "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
      {"unknown type", "EE 0D 00 00 00 0F 71 83 77 01 00 00 00 01 00 00 00 10",
       "CGenericMessage::CreateByType(): Failed to create message data item. Unknown type specified '16'."},
      {"type zero", "EE 0D 00 00 00 0F 71 83 77 01 00 00 00 01 00 00 00 00",
       "CGenericMessage::CreateByType(): Failed to create message data item. Unknown type specified '0'."},
      {"item past the block", "EE 10 00 00 00 0F 71 83 77 01 00 00 00 01 00 00 00 07 05 00 00",
       "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
      {"count past the items", "EE 08 00 00 00 0F 71 83 77 FF FF FF FF",
       "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
      {"string past the block", "EE 11 00 00 00 0F 71 83 77 01 00 00 00 01 00 00 00 0C FF FF 00 00",
       "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
      {"negative string", "EE 11 00 00 00 0F 71 83 77 01 00 00 00 01 00 00 00 0C FF FF FF FF",
       "String::Read(): Failed to read string with negative length"},
      // Fewer block bytes arrive than the length says: an error, not zero-filled items.
      {"truncated block", "EE 11 00 00 00 0F 71 83 77 01 00 00 00 01 00 54 09 07",
       "Failed to retrieve value from the binary stream: received less bytes (13) than expected (17)."},
      {"missing blob payload", "EE 0D 00 00 00 0F 71 83 77 01 00 00 00 07 00 54 09 01 03 00 00 00 61",
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (3)."},
      {"negative length", "EE 00 00 00 80",
       "Failed to create blob. Max blob size: [2147483643], New blob size: [18446744071562067968]"},
      {"above the blob maximum", "EE FC FF FF 7F",
       "Failed to create blob. Max blob size: [2147483643], New blob size: [2147483644]"},
      {"above the block maximum", "EE 01 00 00 04",
       "CGenericMessage::Deserialize(): Message block length (67108865) exceeds the maximum (67108864)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case, because a failed read leaves the stream somewhere in the middle
    // of the damaged message.
    reader_t reader(hex(c.bytes));
    EXPECT_EQ(first_msg_or_foreign_of([&] { reader.read(); }), c.error);
  }
}

TEST(GenericMessage, ARepeatedKeyOnTheWireKeepsItsLastValue) {
  // Two six-byte items share key 1, with the values 1 and 2, so the block length is 8 + 12 = 20,
  // or 0x14. The later one replaces the earlier, just as with repeated calls of Set.
  reader_t reader(hex("EE 14 00 00 00 0F 71 83 77 02 00 00 00 01 00 00 00 03 01 01 00 00 00 03 02"));
  const auto message = reader.read();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Get<UInt8>(1)->GetValue(), 2);
}

TEST(GenericMessage, BytesAfterTheLastItemInTheBlockAreIgnored) {
  // The length 0x0A covers the 8 fixed bytes and the two extra ones, AA BB. Reading ends at 1 + 4
  // + 10 = 15, right before the final EE, so a following message would still be found.
  reader_t reader(hex("EE 0A 00 00 00 0F 71 83 77 00 00 00 00 AA BB EE"));
  ASSERT_TRUE(reader.read());
  EXPECT_EQ(reader.device->position(), 15u);
}

TEST(GenericMessage, MissingKeysAndWrongTypesNameTheKey) {
  CGenericMessage message;
  EXPECT_EQ(first_msg_or_foreign_of([&] { message.Get(keys::Offset); }),
            "CGenericMessage::Get(): Key 'Offset' not exists");
  EXPECT_EQ(first_msg_or_foreign_of([&] { message.Get(0x12345678); }),
            "CGenericMessage::Get(): Key 'Unknown[0x12345678]' not exists");
  // TryGet is the lookup for optional keys: it returns null where Get throws.
  EXPECT_EQ(message.TryGet(keys::Offset), nullptr);
  message.Set(keys::Offset, UInt64::Create(1));
  EXPECT_TRUE(message.IsKeyExist(keys::Offset));
  // The typed Get checks the stored type and does not convert: a UInt64 holding 1 is refused as
  // UInt32 even though the value would fit.
  EXPECT_EQ(first_msg_or_foreign_of([&] { message.Get<UInt32>(keys::Offset); }),
            "CGenericMessage::Get<>(): Failed to cast key 'Offset' with type {UInt64} to {UInt32}");
  message.Remove(keys::Offset);
  // Removing a key that is already gone is not an error.
  message.Remove(keys::Offset);
  EXPECT_FALSE(message.IsKeyExist(keys::Offset));
}

TEST(GenericMessage, SettingAnEmptyValueFailsAndChangesNothing) {
  CGenericMessage message;
  message.Set(keys::State, Int32::Create(3));
  // The null check has to come before the old value is replaced, so a failed Set leaves 3 in
  // place.
  EXPECT_EQ(first_msg_or_foreign_of([&] { message.Set(keys::State, nullptr); }),
            "CGenericMessage::Set(): Incorrect parameter <value: {null}>");
  EXPECT_EQ(message.Get<Int32>(keys::State)->GetValue(), 3);
}

TEST(GenericMessage, ShortWriteOfTheBlockFails) {
  // The device accepts 5 bytes. The error compares 5 with 13, which means the marker, length and
  // block go out in a single write.
  auto device = std::make_shared<test::scripted_dev_t>("", 5);
  io::binary_stream_tt stream(device);
  EXPECT_EQ(first_msg_or_foreign_of([&] { CGenericMessage().Serialize(stream); }),
            "Failed to write value to the binary stream: written less bytes (5) than expected (13).");
}

TEST(MessageKeys, NamesComeFromTheTwoFamiliesAndOthersAreUnknown) {
  // The four arguments pack into one number: 0x09, 5, 4 and 1 give 0x09540001. In the second call
  // the two 0x10 arguments leave zero digits in 0x0A00000A.
  EXPECT_EQ(MakeKeyId(0x09, 5, 4, 1), keys::MessageId);
  EXPECT_EQ(MakeKeyId(0x0A, 0x10, 0x10, 0x0A), keys::NAS_CompressedRawData);
  // The keys just outside a family count as unknown too: 0x09540017 has a name, 0x09540018 and
  // 0x09540000 have none. Unknown keys print as eight lower-case hex digits with leading zeros.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x09540001, "MessageId"},
      {0x09540017, "WorkerId"},
      {0x09540014, "Scsi_Id"},
      {0x0A000001, "NAS_MessageType"},
      {0x0A00000A, "NAS_CompressedRawData"},
      {0x09540000, "Unknown[0x09540000]"},
      {0x09540018, "Unknown[0x09540018]"},
      {0x0A000000, "Unknown[0x0a000000]"},
      {0xDEADBEEF, "Unknown[0xdeadbeef]"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(GetKeyName(key), name);
}

TEST(MessageClasses, NamesOfKnownAndUnknownClasses) {
  EXPECT_EQ(GetMessageClassName(0), "Generic message");
  EXPECT_EQ(GetMessageClassName(1), "Exception message");
  EXPECT_EQ(GetMessageClassName(100), "NAS Main extent message");
  EXPECT_EQ(GetMessageClassName(105), "NAS Secondary Data extent message");
  EXPECT_EQ(GetMessageClassName(106), "NAS Proxy message");
  EXPECT_EQ(GetMessageClassName(107), "NAS Master message");
  // 108 is the first number after the last named NAS class. The largest value must print as
  // unsigned, not as -1.
  EXPECT_EQ(GetMessageClassName(108), "Unknown message class (108)");
  EXPECT_EQ(GetMessageClassName(4294967295u), "Unknown message class (4294967295)");
}

}  // namespace generic_message_test
