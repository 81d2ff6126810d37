// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "io/util/hex_text.h"
#include "io/util/span.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::what_of;

// Checks how integers and byte buffers turn into hex text and back, and how spans guard their
// bounds. Each test stands alone on local buffers and compares exact text or bytes. Integers print
// most significant digit first and padded to their type's width, while buffers print byte by byte
// in memory order.
TEST(HexText, NumbersAtFullWidth) {
  EXPECT_EQ(util::ToHex(std::uint8_t{10}), "0a");
  EXPECT_EQ(util::ToHex(std::uint16_t{0x1234}), "1234");
  EXPECT_EQ(util::ToHex(std::uint32_t{255}), "000000ff");
  EXPECT_EQ(util::ToHex(std::uint64_t{1}), "0000000000000001");
  EXPECT_EQ(util::ToHex(std::uint64_t{0x0123456789ABCDEFull}), "0123456789abcdef");
  EXPECT_EQ(util::ToHex(std::uint32_t{0xFEDCBA98}), "fedcba98");
}

TEST(HexText, EveryNibbleHasItsDigit) {
  for (unsigned v = 0; v < 256; ++v) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02x", v);
    EXPECT_EQ(util::ToHex(static_cast<std::uint8_t>(v)), expected);
  }
}

TEST(HexText, BytesInMemoryOrder) {
  const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  EXPECT_EQ(util::ToHex(bytes, 3), "01abff");
  EXPECT_EQ(util::ToHex(bytes, 0), "");
  EXPECT_EQ(util::ToHex(std::vector<char>{'\x10', '\x20'}), "1020");
}

TEST(HexText, FromHexReadsPairsLikeATextStream) {
  std::uint8_t out[3] = {};
  util::FromHex("01abff", out, 3);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(out[2], 0xFF);
  std::uint8_t four[4] = {};
  // Four bytes need eight characters and only six are given, so the length is checked before
  // parsing.
  EXPECT_EQ(what_of([&] { util::FromHex("01abff", four, 4); }), "Invalid string size");
  std::uint8_t one = 0xEE;
  // A bad digit does not throw. The pair is read up to it, so "5z" gives 5, and "z5" gives 0,
  // overwriting the 5 left from before.
  util::FromHex("5z", &one, 1);
  EXPECT_EQ(one, 0x05);
  util::FromHex("z5", &one, 1);
  EXPECT_EQ(one, 0x00);
  // Text beyond the requested bytes is ignored, and both letter cases are accepted.
  util::FromHex("AbCD-trailing", &one, 1);
  EXPECT_EQ(one, 0xAB);
}

TEST(Span, MovesAndCutsAreBoundsChecked) {
  std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  util::span_t span(bytes, 10);
  EXPECT_EQ(span.Skip(10).GetSize(), 0u);
  EXPECT_EQ(what_of([&] { span.Skip(11); }), "Out of bounds. Span size: [10], Seek: [11]");
  EXPECT_EQ(span.SubSpan(4, 6).GetData(), bytes + 4);
  EXPECT_EQ(what_of([&] { span.SubSpan(5, 6); }), "Out of bounds. Span size: [10], New size: [6]");
  // Offset plus size would wrap around to 1 here, so a check that simply adds the two would let
  // this cut through.
  EXPECT_EQ(what_of([&] { span.SubSpan(UINT64_MAX, 2); }), "Out of bounds. Span size: [10], New size: [2]");
  span.Resize(10);
  EXPECT_EQ(span.GetSize(), 10u);
  EXPECT_EQ(what_of([&] { span.Resize(11); }), "Out of bounds. Span size: [10], New size: [11]");
  span.Advance(3);
  EXPECT_EQ(span.GetData()[0], 3);
  EXPECT_EQ(what_of([&] { span.Advance(8); }), "Out of bounds. Span size: [7], Seek: [8]");
  EXPECT_EQ(span.GetSize(), 7u) << "a refused move leaves the span unchanged";
  const util::const_span_t view = span;
  EXPECT_EQ(view.GetSize(), 7u);
}

}  // namespace
