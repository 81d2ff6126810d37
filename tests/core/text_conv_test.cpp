// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_conv.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

// The standard UTF-8 encoding, written independently of the codec.
std::string StandardUtf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // There is no four-byte branch, so the caller must keep cp at or below 0xFFFF. For 0x20AC the
    // three bytes are 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which gives E2 82 AC.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

using testsupport::what_of;

TEST(Utf8, EveryBmpCodePointEncodesStandardlyAndRoundTrips) {
  for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    // Surrogates are halves of UTF-16 pairs and have no standard UTF-8 form of their own, so there
    // is nothing to compare them with.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // The count constructor makes a string of length one even for cp 0, so the embedded zero
    // character is tested as well and not lost as an empty string.
    const std::wstring wide(1, static_cast<wchar_t>(cp));
    const std::string utf8 = util::wstr_to_utf8(wide);
    // ASSERT ends the loop at the first bad code point. One broken range would otherwise report
    // thousands of failures.
    ASSERT_EQ(utf8, StandardUtf8(cp)) << cp;
    ASSERT_EQ(util::utf8_to_wstr(utf8), wide) << cp;
  }
}

TEST(NumberReaders, StreamRulesReportNothing) {
  EXPECT_EQ(util::str_to_num<int>("abc"), 0);
  EXPECT_EQ(util::str_to_num<int>(""), 0);
  // The value wraps instead of being refused or clamped: 300 - 256 = 44.
  EXPECT_EQ(util::str_to_num<std::uint8_t>("300"), 44);
  // Leading blanks are skipped and reading stops at the first character that does not belong to
  // the number.
  EXPECT_EQ(util::str_to_num<std::int16_t>(" -7x"), -7);
  EXPECT_EQ(util::str_to_num<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(util::str_to_num<double>("2.5"), 2.5);
  EXPECT_EQ(util::str_to_num<std::uint32_t>(std::wstring(L"77")), 77u);
}

TEST(BoolReader, OnlyFalseAndZeroAreFalse) {
  EXPECT_TRUE(util::str_to_bool("TRUE"));
  EXPECT_FALSE(util::str_to_bool("False"));
  EXPECT_FALSE(util::str_to_bool("0"));
  // Words are not interpreted: whatever is not "false" in some letter case or "0" reads as true,
  // and that includes the empty text below.
  EXPECT_TRUE(util::str_to_bool("no"));
  EXPECT_TRUE(util::str_to_bool(""));
  EXPECT_TRUE(util::str_to_bool("1"));
  EXPECT_FALSE(util::str_to_bool(std::wstring(L"FALSE")));
}

TEST(HexReaders, WidthChecksAndMessages) {
  EXPECT_EQ(util::hex_str_to_num<std::int32_t>("7fffffff"), 2147483647);
  EXPECT_EQ(util::hex_str_to_num<std::uint32_t>("FFFFFFFF"), 4294967295u);
  // Nine digits are accepted for a 32-bit type because the value decides, not the length of the
  // text; leading zeros are harmless.
  EXPECT_EQ(util::hex_str_to_num<std::uint32_t>("000000001"), 1u);
  EXPECT_EQ(util::hex_str_to_num<std::uint8_t>("FF"), 255);
  EXPECT_EQ(util::hex_str_to_num<std::int8_t>("7F"), 127);
  EXPECT_EQ(util::hex_str_to_num<std::uint64_t>(std::wstring(L"ffffffffffffffff")),
            std::numeric_limits<std::uint64_t>::max());
  const std::string tooHuge = "Failed to convert {string} to numeric type: Too huge value";
  // 80000000 is one more than the largest int32_t. It is refused and not taken as the bit pattern
  // of a negative number; FF for int8_t below fails for the same reason.
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::int32_t>("80000000"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint32_t>("100000000"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint8_t>("1FF"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::int8_t>("FF"); }), tooHuge);
  // A 0x prefix is not skipped. The zero is a valid digit, so the failure names 'x', whose
  // character code is 120 in decimal.
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint32_t>("0x10"); }),
            "Failed to convert hex-char 'x' ('\\120') to number");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint32_t>(""); }),
            "Failed to convert {string} to numeric type: Incorrect parameter <value: {empty}>");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_char_to_digit('g'); }), "Cannot convert letter 'g' to digit.");
  EXPECT_EQ(util::hex_char_to_digit('B'), 11);
  EXPECT_FALSE(util::is_hex_wstr(L""));
  EXPECT_TRUE(util::is_hex_wstr(L"0aF"));
  EXPECT_FALSE(util::is_hex_wstr(L"0x1"));
}

}  // namespace
