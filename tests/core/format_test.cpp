// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct FormatCase {
  const char* format;
  std::vector<std::string> args;
  const char* expected;
};

TEST(StrFormat, PlaceholderTable) {
  const std::vector<std::string> xy = {"X", "Y"};
  const FormatCase cases[] = {
      {"a%1b", {}, "a%1b"},
      {"{}", {}, "{}"},
      {"100%", {}, "100%"},
      {"%1-%2", xy, "X-Y"},
      {"%2%1", xy, "YX"},
      {"%1%1", xy, "XX"},
      {"%3", xy, "%3"},
      {"%0", xy, "%0"},
      {"%-1", xy, "%-1"},
      {"%01", xy, "X"},
      {"%+1", xy, "X"},
      {"% 1", xy, "X"},
      {"%10", xy, "%10"},
      {"%1x", xy, "Xx"},
      {"%99999999999999999999", xy, "%99999999999999999999"},
      {"%%", xy, "%%"},
      {"%%1", xy, "%X"},
      {"50%", xy, "50%"},
      {"{} and {}", {"X"}, "X and {}"},
      {"{{}", xy, "{X"},
      {"{1}", xy, "{1}"},
      {"{ }", xy, "{ }"},
      {"}{", xy, "}{"},
      {"%2 {} {}", xy, "Y X Y"},
      {"%1%2", {"%2", "Y"}, "%2Y"},
      {"{}{}", {"{}", "Y"}, "{}Y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::str_format(c.format, c.args), c.expected) << "format '" << c.format << "'";
    EXPECT_EQ(util::str_format(std::string(c.format), c.args), c.expected) << "format '" << c.format << "'";
  }
}

TEST(StrFormatNumbered, DiffersOnlyInTrailingPercentAndBraces) {
  const std::vector<std::string> xy = {"X", "Y"};
  EXPECT_EQ(util::str_format_numbered("50%", xy), "50");
  EXPECT_EQ(util::str_format_numbered("100%", {"X"}), "100");
  EXPECT_EQ(util::str_format_numbered("{} %1", xy), "{} X");
  EXPECT_EQ(util::str_format_numbered("%%1", xy), "%X");
  EXPECT_EQ(util::str_format_numbered("%3 %-1 %10", xy), "%3 %-1 %10");
  EXPECT_EQ(util::str_format_numbered("a%1b", {}), "a%1b");
  EXPECT_EQ(util::str_format_numbered("%7 %1", "a", "b", "c", "d", "e", "f", "g"), "g a");
}

TEST(WstrFormatNumbered, RewritesOutOfRangeNumbersAndStopsAtNull) {
  const std::vector<std::wstring> x = {L"X"};
  EXPECT_EQ(util::wstr_format_numbered(L"%007", x), L"%7");
  EXPECT_EQ(util::wstr_format_numbered(L"% 7", x), L"%7");
  EXPECT_EQ(util::wstr_format_numbered(L"%+3", x), L"%3");
  EXPECT_EQ(util::wstr_format_numbered(L"%-1", x), L"%-1");
  EXPECT_EQ(util::wstr_format_numbered(L"%1%", x), L"X%");
  EXPECT_EQ(util::wstr_format_numbered(L"%%1", x), L"%X");
  EXPECT_EQ(util::wstr_format_numbered(std::wstring(L"a%1\0b%1", 7), x), L"aX");
  EXPECT_EQ(util::wstr_format_numbered(L"a%1", {}), L"a%1");
  EXPECT_EQ(util::wstr_format_numbered(std::wstring(L"%2 %1"), std::wstring(L"A"), std::wstring(L"B")), L"B A");
}

TEST(StrFormat, ValuesGoThroughToStr) {
  EXPECT_EQ(util::str_format("%1 %2 %3 %4 %5", std::int8_t(-5), std::uint8_t(200), 1234567, true, 2.5),
            "-5 200 1234567 true 2.5000");
  const char* none = nullptr;
  EXPECT_EQ(util::str_format("[{}] [{}]", none, std::string("s")), "[<null>] [s]");
  EXPECT_EQ(util::str_format("%1", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(util::str_format("%1", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(ToStr, NumbersInClassicNotation) {
  EXPECT_EQ(util::to_str(2.5, 2), "2.50");
  EXPECT_EQ(util::to_str(2.5), "2.5000");
  EXPECT_EQ(util::to_str(2.5f, 1), "2.5");
  EXPECT_EQ(util::to_str(-0.125, 2), "-0.12");
  EXPECT_EQ(util::to_str(1e20, 0), "100000000000000000000");
  EXPECT_EQ(util::to_str(false), "false");
  EXPECT_EQ(util::to_wstr(true), L"true");
  EXPECT_EQ(util::to_wstr(-42), L"-42");
  EXPECT_EQ(util::to_wstr(std::uint64_t(1) << 40), L"1099511627776");
  EXPECT_EQ(util::to_wstr(2.5, 2), L"2.50");
}

TEST(ToHexDigits, ZeroPaddedToTheTypeWidth) {
  EXPECT_EQ(util::to_hex_digits(std::uint8_t(10)), "0a");
  EXPECT_EQ(util::to_hex_digits(std::uint16_t(48879)), "beef");
  EXPECT_EQ(util::to_hex_digits(std::uint16_t(0)), "0000");
  EXPECT_EQ(util::to_hex_digits(std::uint32_t(1)), "00000001");
  EXPECT_EQ(util::to_hex_digits(std::uint32_t(3054)), "00000bee");
  EXPECT_EQ(util::to_hex_digits(std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff");
  EXPECT_EQ(util::to_hex_digits(std::int8_t(-1)), "ff");
  EXPECT_EQ(util::to_hex_digits(std::int64_t(-2)), "fffffffffffffffe");
  EXPECT_EQ(util::to_hex_wdigits(std::uint16_t(48879)), L"beef");
}

TEST(StrPrintf, CutsAt4094Characters) {
  EXPECT_EQ(util::str_printf("%d-%s", 7, "x"), "7-x");
  const std::string longText(5000, 'a');
  EXPECT_EQ(util::str_printf("%s", longText.c_str()), std::string(4094, 'a'));
}

}  // namespace
