// SPDX-License-Identifier: GPL-3.0-or-later
// NFC message blocks and data frame headers against bytes written from the layout.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "vsphere/nfc/nfc_message.h"

namespace nfc_message_test {

// Compares message blocks and data frame headers with byte arrays written out by hand, so a layout
// change shows even when writing and reading still agree with each other. A message is a fixed
// block of 264 bytes that starts with its type; a data header is 8 bytes, the magic and then the
// length.
std::vector<std::uint8_t> bytes_of(const nfc::nfc_msg_t& msg) { return {msg.data(), msg.data() + msg.size()}; }

TEST(NfcMessageTest, FilePutBlockIsTypeSevenAndZeros) {
  std::vector<std::uint8_t> expected(264, 0);
  expected[0] = 7;
  EXPECT_EQ(bytes_of(nfc::nfc_msg_t(nfc::NFC_FILE_PUT)), expected);
}

TEST(NfcMessageTest, FieldsAreLittleEndianAtTheirOffsets) {
  nfc::nfc_msg_t msg(nfc::NFC_FILE_HEADER);
  msg.set_u32(8, 16);
  // Eight different bytes reveal any wrong order: 08 lands at offset 16 and 01 at 23.
  msg.set_u64(16, 0x0102030405060708ull);
  // The last offset where a 4-byte field fits, as 260 + 4 = 264.
  msg.set_u32(260, 0xA1B2C3D4u);
  std::vector<std::uint8_t> expected(264, 0);
  expected[0] = 1;
  expected[8] = 16;
  const std::uint8_t size[] = {8, 7, 6, 5, 4, 3, 2, 1};
  std::copy(std::begin(size), std::end(size), expected.begin() + 16);
  const std::uint8_t tail[] = {0xD4, 0xC3, 0xB2, 0xA1};
  std::copy(std::begin(tail), std::end(tail), expected.begin() + 260);
  EXPECT_EQ(bytes_of(msg), expected);
  EXPECT_EQ(msg.type(), 1u);
  EXPECT_EQ(msg.get_u64(16), 0x0102030405060708ull);
  EXPECT_EQ(msg.get_u32(260), 0xA1B2C3D4u);
}

TEST(NfcMessageTest, FieldsOutsideTheBlockAreRefused) {
  nfc::nfc_msg_t msg;
  // Ends one byte past the block, as does the 8-byte read at 257: both reach 265.
  EXPECT_THROW(msg.set_u32(261, 1), std::out_of_range);
  EXPECT_THROW(msg.get_u64(257), std::out_of_range);
  // Adding 4 to this offset wraps around to 2, so a check on the plain sum would let it through.
  EXPECT_THROW(msg.get_u32(static_cast<std::size_t>(-2)), std::out_of_range);
}

struct header_case_t {
  std::uint32_t length;
  std::array<std::uint8_t, 8> bytes;
};

class NfcDataHeaderTest : public testing::TestWithParam<header_case_t> {};

TEST_P(NfcDataHeaderTest, WritesAndReadsTheLayout) {
  nfc::nfc_data_header_t header;
  // The magic keeps its default, which the expected bytes show to be the valid one.
  header.length = GetParam().length;
  EXPECT_EQ(header.to_bytes(), GetParam().bytes);
  const auto read = nfc::nfc_data_header_t::from_bytes(GetParam().bytes.data());
  EXPECT_TRUE(read.is_magic_valid());
  EXPECT_EQ(read.length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NfcDataHeaderTest,
                         testing::Values(header_case_t{5, {0xAB, 0xEF, 0xCD, 0xAB, 0x05, 0x00, 0x00, 0x00}},
                                         header_case_t{0, {0xAB, 0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x00}},
                                         header_case_t{0x100000, {0xAB, 0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x10, 0x00}}));

TEST(NfcDataHeaderTest, OtherMagicIsInvalid) {
  // The two middle bytes are swapped, giving 0xABEFCDAB instead of 0xABCDEFAB.
  const std::uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0xAB, 0x05, 0, 0, 0};
  EXPECT_FALSE(nfc::nfc_data_header_t::from_bytes(bytes).is_magic_valid());
}

}  // namespace nfc_message_test
