// SPDX-License-Identifier: GPL-3.0-or-later
// Traffic blocks and control messages against bytes written down from
// their layouts, and the checks a receiver applies to them.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/support/exception_text.h"
#include "transfer/multichannel/traffic_block.h"
#include "transfer/multichannel/traffic_control.h"

namespace {

using alglib::transmission::net::CTrafficBlock;
using alglib::transmission::net::STrafficBlockHeader;
using alglib::transmission::net::STrafficControlMessage;
using testing::HasSubstr;

// Copies the sealed bytes into a string, because Seal hands back a pointer and reports the length
// through its argument; the string keeps the image apart from the block's own buffer.
std::string image_of(CTrafficBlock& block) {
  std::uint64_t size = 0;
  const std::uint8_t* image = block.Seal(size);
  return std::string(reinterpret_cast<const char*>(image), size);
}

TEST(TrafficBlock, SealedHelloBlockMatchesTheWireLayout) {
  CTrafficBlock block(0x100000);
  block.Reset(0);
  ASSERT_EQ(block.Append("hello", 5), 5u);
  // Numbers are little-endian: an 8-byte id, then four 4-byte fields. The block size e8ff0f00
  // reads as 0x000fffe8, which is 0x100000 less the 24 header bytes, so it states the payload
  // capacity and not the 5 bytes in use.
  EXPECT_EQ(nettest::hex(image_of(block)),
            "0000000000000000"
            "05000000"
            "e8ff0f00"
            "86a61036"
            "b38fa9e0" +
                nettest::hex("hello"));
}

TEST(TrafficBlock, EndMarkerIsAllOnesIdThenSixteenZeroBytes) {
  STrafficBlockHeader header;
  // The id and size start out non-zero so that MakeEndMarker has to overwrite them; with a fresh
  // header the zero bytes would prove nothing.
  header.BlockId = 9;
  header.DataSize = 3;
  header.MakeEndMarker();
  std::uint8_t bytes[24];
  header.ToBytes(bytes);
  EXPECT_EQ(nettest::hex(std::string(reinterpret_cast<char*>(bytes), 24)), "ffffffffffffffff" + std::string(32, '0'));
  EXPECT_TRUE(header.IsEndMarker());
}

TEST(TrafficBlock, HeaderReadsEachFieldAtItsOffset) {
  const std::string bytes = nettest::unhex(
      "0807060504030201"
      "11121314"
      "21222324"
      "31323334"
      "41424344");
  // No two input bytes are equal, so a swapped byte or a field read from a neighbour's offset
  // gives a wrong number.
  const auto header = STrafficBlockHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  EXPECT_EQ(header.BlockId, 0x0102030405060708ULL);
  EXPECT_EQ(header.DataSize, 0x14131211u);
  EXPECT_EQ(header.BlockSize, 0x24232221u);
  EXPECT_EQ(header.DataCrc, 0x34333231u);
  EXPECT_EQ(header.HeaderCrc, 0x44434241u);
  std::uint8_t back[24];
  // HeaderCrc has to come back as it was read, so writing a header must not replace the stored
  // checksum.
  header.ToBytes(back);
  EXPECT_EQ(nettest::hex(std::string(reinterpret_cast<char*>(back), 24)), nettest::hex(bytes));
}

TEST(TrafficBlock, BufferMustExceedTheHeaderAndAppendTakesOnlyFreeSpace) {
  // A buffer of exactly 24 bytes is refused too, since it would hold the header and no payload.
  EXPECT_EQ(testsupport::what_of([] { CTrafficBlock(24); }),
            "Maximum size of the TCP traffic block (24) is less than the size of the traffic block header (24).");
  CTrafficBlock block(24 + 7);
  EXPECT_EQ(block.GetCapacity(), 7u);
  block.Reset(1);
  EXPECT_EQ(block.Append("abcd", 4), 4u);
  EXPECT_FALSE(block.IsFull());
  // Four of the seven bytes are taken, so only "012" fits. The return value is the count accepted,
  // and the caller has to offer the rest again in another block.
  EXPECT_EQ(block.Append("0123456789", 10), 3u);
  EXPECT_TRUE(block.IsFull());
  EXPECT_EQ(block.Append("x", 1), 0u);
  char out[16] = {};
  EXPECT_EQ(block.Read(out, 5), 5u);
  // Reads are cut short in the same way: 7 - 5 leaves 2 bytes although 16 are asked for.
  EXPECT_EQ(block.Read(out + 5, 16), 2u);
  EXPECT_EQ(std::string(out, 7), "abcd012");
  EXPECT_TRUE(block.IsAllRead());
  EXPECT_EQ(block.Read(out, 1), 0u);
}

TEST(TrafficBlock, EmptyBlockSealsWithZeroDataCrcAndHeaderOnly) {
  CTrafficBlock block(0x100000);
  block.Reset(3);
  std::uint64_t size = 0;
  // Starts at 1 so that the zero checked below must have been written by Seal.
  std::uint32_t dataCrc = 1;
  block.Seal(size, dataCrc);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(dataCrc, 0u);
  // The offset counts payload only: block id 3 times the capacity 1048576 - 24 = 1048552 gives
  // 3145656.
  EXPECT_EQ(block.GetOffset(), 3145656u);
}

TEST(TrafficBlock, EveryHeaderByteOutsideItsCrcIsCovered) {
  CTrafficBlock block(64);
  block.Reset(77);
  block.Append("payload", 7);
  const std::string image = image_of(block);
  // Bytes 0 to 19 are the fields ahead of the header CRC, which fills bytes 20 to 23. One flipped
  // bit in any of them must be noticed.
  for (int i = 0; i < 20; ++i) {
    std::string damaged = image.substr(0, 24);
    damaged[i] ^= 0x10;
    EXPECT_TRUE(STrafficBlockHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(damaged.data())).IsHeaderCrcBad())
        << "byte " << i;
  }
  // The undamaged header guards against a check that calls everything bad.
  EXPECT_FALSE(STrafficBlockHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(image.data())).IsHeaderCrcBad());
}

TEST(TrafficBlock, DamagedPayloadFailsTheCheckAndNamesBothCrcs) {
  CTrafficBlock sent(64);
  sent.Reset(12);
  sent.Append("hello", 5);
  const std::string image = image_of(sent);
  CTrafficBlock received(64);
  const auto header = STrafficBlockHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(image.data()));
  // AcceptHeader returns the place for the payload, which the receiver fills itself before it
  // calls VerifyData.
  std::uint8_t* payload = received.AcceptHeader(header);
  std::memcpy(payload, "hellp", 5);
  log_capture_t log;
  EXPECT_FALSE(received.VerifyData());
  // zlib.crc32: "hello" 0x3610a686, "hellp" 0xbb18ab73 (negative as a signed value).
  EXPECT_THAT(
      log.text(),
      HasSubstr("Traffic block '12' is corrupted, source side crc '907060870', target side crc '-1156011149'."));
  // The pointer stays usable after a failed check, and VerifyData looks at the bytes afresh, so
  // the same block can be filled again and pass.
  std::memcpy(payload, "hello", 5);
  EXPECT_TRUE(received.VerifyData());
}

TEST(TrafficBlock, AcceptHeaderTakesUpToTheCapacityAndLeavesTheBlockOtherwise) {
  CTrafficBlock block(24 + 100);
  STrafficBlockHeader header;
  header.BlockId = 4;
  header.DataSize = 100;
  EXPECT_NO_THROW(block.AcceptHeader(header));
  EXPECT_EQ(block.GetBlockId(), 4u);
  header.BlockId = 5;
  header.DataSize = 101;
  EXPECT_EQ(testsupport::what_of([&] { block.AcceptHeader(header); }),
            "Size of the received data '101' exceeds size allocated buffer size '100'.");
  // The refused header must not leave its id behind: the block still answers 4, not 5.
  EXPECT_EQ(block.GetBlockId(), 4u);
}

TEST(TrafficControl, MessagesMatchTheWireLayout) {
  struct case_t {
    STrafficControlMessage message;
    const char* hex;
    const char* name;
  } cases[] = {
      {{0, 41},
       "00000000"
       "2900000000000000",
       "SEND_ACK"},
      {{1, 0x0102030405060708ULL},
       "01000000"
       "0807060504030201",
       "RESEND_REQ"},
      {{2, 0},
       "02000000"
       "0000000000000000",
       "FIN_REQ"},
  };
  for (const auto& c : cases) {
    // Four bytes of type and eight of block id, with no padding between them.
    std::uint8_t bytes[12];
    c.message.ToBytes(bytes);
    EXPECT_EQ(nettest::hex(std::string(reinterpret_cast<char*>(bytes), 12)), c.hex);
    const auto back = STrafficControlMessage::FromBytes(bytes);
    EXPECT_EQ(back.Type, c.message.Type);
    EXPECT_EQ(back.BlockId, c.message.BlockId);
    EXPECT_EQ(alglib::transmission::net::GetCommandTypeName(c.message.Type), c.name);
  }
  // A type without a name is printed as its number.
  EXPECT_EQ(alglib::transmission::net::GetCommandTypeName(7), "7");
}

}  // namespace
