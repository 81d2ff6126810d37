// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux build's own text rules: its BMP-only UTF-8 codec, the C
// library's 64-bit long, the "C" locale's multibyte form.
#include "core/util/text_conv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/process.h"
#include "core/util/str_t.h"
#include "tests/support/exception_text.h"

namespace text_conv_posix_test {

using testsupport::what_of;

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

TEST(Process, Int32FromTextKeepsTheLow32Bits) {
  EXPECT_EQ(util::str_to_int32("-42"), -42);
  EXPECT_EQ(util::str_to_int32("4294967297"), 1);
  EXPECT_EQ(util::str_to_int32("2147483648"), INT32_MIN);
  try {
    util::str_to_int32("x1");
    ADD_FAILURE();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), "Cannot convert string value to signed integer. Given string: [x1].");
  }
}

TEST(StrT, FailedConversionLeavesTheValueAsItWas) {
  // A four-byte sequence is outside the UTF-8 codec of this build.
  const util::str_t value(std::string("\xF0\x9F\x98\x80"));
  EXPECT_EQ(testsupport::what_of([&] { value.wstr(); }),
            "Multibyte UTF8 string cannot be converted to unicode string. Source string: [\xF0\x9F\x98\x80].");
  EXPECT_FALSE(value.has_wstr());
  EXPECT_EQ(value.str(), "\xF0\x9F\x98\x80");
}

}  // namespace text_conv_posix_test
