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
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

using testsupport::what_of;

TEST(Utf8, EveryBmpCodePointEncodesStandardlyAndRoundTrips) {
  for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::wstring wide(1, static_cast<wchar_t>(cp));
    const std::string utf8 = util::wstr_to_utf8(wide);
    ASSERT_EQ(utf8, StandardUtf8(cp)) << cp;
    ASSERT_EQ(util::utf8_to_wstr(utf8), wide) << cp;
  }
}

TEST(Utf8, QuirksOfTheBmpCodec) {
  EXPECT_EQ(util::wstr_to_utf8(std::wstring(1, wchar_t(0x1F600))), "\xEF\x98\x80");
  EXPECT_EQ(util::wstr_to_utf8(std::wstring(1, wchar_t(0xD800))), "\xED\xA0\x80");
  EXPECT_EQ(util::wstr_to_utf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(util::utf8_to_wstr("\xC0\x80"), std::wstring(1, L'\0'));
  EXPECT_EQ(util::utf8_to_wstr("\xED\xA0\x80"), std::wstring(1, wchar_t(0xD800)));
  EXPECT_EQ(util::utf8_to_wstr(""), L"");
  EXPECT_EQ(util::utf8_to_wstr("\xC3\xA9\xE2\x82\xAC"), L"\u00E9\u20AC");
}

TEST(Utf8, InvalidSequencesFailWhole) {
  for (const char* bad : {"\xF0\x9F\x98\x80", "\x80", "a\xC3", "\xE2\x82", "\xC3(", "\xFF"}) {
    try {
      util::utf8_to_wstr(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(
          std::string(e.what()),
          std::string("Multibyte UTF8 string cannot be converted to unicode string. Source string: [") + bad + "].");
    }
  }
  EXPECT_EQ(util::utf8_to_wstr_safe("\xFF"), L"UTF8 -> UTF16 failed. Raw: ??");
  EXPECT_EQ(util::utf8_to_wstr_safe("A\x80"), L"UTF8 -> UTF16 failed. Raw: 4180");
}

TEST(NumberReaders, SystemLibraryRules) {
  EXPECT_EQ(util::str_to_int("  42abc"), 42);
  EXPECT_EQ(util::str_to_ulong("-1"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(util::str_to_long("0x1F", 16), 31);
  EXPECT_EQ(util::str_to_int64("-9223372036854775809"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(util::str_to_ulong(std::wstring(L"4294967297")), 1u);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::str_to_int("abc"); }),
            "Cannot convert string value to signed integer. Given string: [abc].");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::str_to_ulong(""); }),
            "Cannot convert string value to unsigned integer. Given string: [].");
}

TEST(NumberReaders, StreamRulesReportNothing) {
  EXPECT_EQ(util::str_to_num<int>("abc"), 0);
  EXPECT_EQ(util::str_to_num<int>(""), 0);
  EXPECT_EQ(util::str_to_num<std::uint8_t>("300"), 44);
  EXPECT_EQ(util::str_to_num<std::int16_t>(" -7x"), -7);
  EXPECT_EQ(util::str_to_num<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(util::str_to_num<double>("2.5"), 2.5);
  EXPECT_EQ(util::str_to_num<std::uint32_t>(std::wstring(L"77")), 77u);
}

TEST(BoolReader, OnlyFalseAndZeroAreFalse) {
  EXPECT_TRUE(util::str_to_bool("TRUE"));
  EXPECT_FALSE(util::str_to_bool("False"));
  EXPECT_FALSE(util::str_to_bool("0"));
  EXPECT_TRUE(util::str_to_bool("no"));
  EXPECT_TRUE(util::str_to_bool(""));
  EXPECT_TRUE(util::str_to_bool("1"));
  EXPECT_FALSE(util::str_to_bool(std::wstring(L"FALSE")));
}

TEST(HexReaders, WidthChecksAndMessages) {
  EXPECT_EQ(util::hex_str_to_num<std::int32_t>("7fffffff"), 2147483647);
  EXPECT_EQ(util::hex_str_to_num<std::uint32_t>("FFFFFFFF"), 4294967295u);
  EXPECT_EQ(util::hex_str_to_num<std::uint32_t>("000000001"), 1u);
  EXPECT_EQ(util::hex_str_to_num<std::uint8_t>("FF"), 255);
  EXPECT_EQ(util::hex_str_to_num<std::int8_t>("7F"), 127);
  EXPECT_EQ(util::hex_str_to_num<std::uint64_t>(std::wstring(L"ffffffffffffffff")),
            std::numeric_limits<std::uint64_t>::max());
  const std::string tooHuge = "Failed to convert {string} to numeric type: Too huge value";
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::int32_t>("80000000"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint32_t>("100000000"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::uint8_t>("1FF"); }), tooHuge);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::hex_str_to_num<std::int8_t>("FF"); }), tooHuge);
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

TEST(LocaleConversions, AsciiInTheClassicLocaleAndSafeFallbacks) {
  EXPECT_EQ(util::mbstr_to_wstr("abc"), L"abc");
  EXPECT_EQ(util::wstr_to_mbstr(L"abc"), "abc");
  EXPECT_EQ(util::mbstr_to_wstr(""), L"");
  EXPECT_EQ(util::ansi_to_utf8("plain"), "plain");
  // The classic locale has no multibyte form for these.
  EXPECT_EQ(util::ansi_to_wstr_safe("\xC3\xA9"), L"ANSI -> UNICODE failed.");
  EXPECT_EQ(util::wstr_to_mbstr_safe(L"\u20AC"), "UNICODE->ANSI failed");
  EXPECT_EQ(util::ansi_to_utf8_safe("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
