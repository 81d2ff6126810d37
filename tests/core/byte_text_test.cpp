// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/byte_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/from_str.h"
#include "core/util/log_name.h"
#include "core/util/xml_entities.h"

namespace {

std::vector<std::string> Lines(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) lines.push_back((line.trace ? "tr:" : "") + line.text);
  return lines;
}

TEST(Hex, PrintsLowerCaseDigitPairs) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x10};
  EXPECT_EQ(util::bytes_to_hex(util::byte_vector_t(bytes, bytes + 2)), "0aff");
  EXPECT_EQ(util::bytes_to_hex(util::byte_vector_t()), "NULL");
  EXPECT_EQ(util::bytes_to_hex(bytes, 3), "0aff10");
  EXPECT_EQ(util::bytes_to_hex(bytes, 0), "");
  EXPECT_EQ(util::bytes_to_hex_spaced(bytes, 2), "0a ff");
  EXPECT_EQ(util::bytes_to_hex_spaced(bytes, 0), "");
  EXPECT_EQ(util::byte_to_hex(0x9C), "9c");
  EXPECT_EQ(util::nibble_to_hex(0), '0');
  EXPECT_EQ(util::nibble_to_hex(15), 'f');
  try {
    util::nibble_to_hex(200);
    ADD_FAILURE();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), "Unable to convert numeric to hex digit: [-56].");
  }
}

TEST(Hex, ParsesDigitPairsOfEitherCase) {
  EXPECT_EQ(*util::hex_to_bytes("0aFF"), util::byte_vector_t({0x0A, 0xFF}));
  EXPECT_TRUE(util::hex_to_bytes("")->empty());

  const struct {
    std::string text;
    std::vector<std::string> lines;
  } failures[] = {
      {"abc", {"Invalid length of the data.", "tr:Failed to convert string to binary array, specified string: 'abc'."}},
      {"0g",
       {"Cannot convert letter 'g' to digit.", "tr:Failed to convert string to binary array, specified string: '0g'."}},
  };
  for (const auto& f : failures) {
    try {
      util::hex_to_bytes(f.text);
      ADD_FAILURE() << f.text;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(Lines(e), f.lines);
    }
  }

  util::byte_vector_ptr_t value;
  util::from_str("00ff7f", value);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, util::byte_vector_t({0x00, 0xFF, 0x7F}));
  EXPECT_THROW(util::from_str("0", value), exc::runtime_exc_t);
}

TEST(ByteText, WideTextBytesAndCharacterBuffers) {
  const auto bytes = util::wstr_to_bytes(L"A\x00e9");
  ASSERT_EQ(bytes->size(), 2 * sizeof(wchar_t));
  EXPECT_EQ((*bytes)[0], 0x41);  // little-endian machine
  EXPECT_EQ((*bytes)[sizeof(wchar_t)], 0xE9);

  EXPECT_EQ(util::bytes_to_str(util::byte_vector_t({'a', 0, 'b'})), std::string("a\0b", 3));
  EXPECT_EQ(util::buf_to_str({'a', 'b', '\0', 'c'}), "ab");
  EXPECT_EQ(util::buf_to_str({'a', 'b'}), "ab");
  EXPECT_THROW(util::buf_to_str({}), std::logic_error);
}

TEST(ByteText, Crc32OfTexts) {
  EXPECT_EQ(util::str_crc32(std::string("123456789")), 0xCBF43926u);
  EXPECT_EQ(util::str_crc32_hex(std::string("123456789")), "cbf43926");
  EXPECT_EQ(util::str_crc32(std::string()), 0u);
  EXPECT_EQ(util::str_crc32_hex(std::string()), "0");
  // The CRC of "c" is 0x06B9DF6F: no leading zero.
  EXPECT_EQ(util::str_crc32_hex(std::string("c")), "6b9df6f");
  EXPECT_EQ(util::str_crc32_hex(std::string("abc")), "352441c2");
  EXPECT_EQ(util::str_crc32_hex(std::wstring(L"123456789")), L"cbf43926");
}

TEST(LogName, PackingEscapesListSyntaxAndHighBytes) {
  const struct {
    std::string plain;
    std::string packed;
  } cases[] = {
      {"a_b,c", "a__b_Ac"},
      {"\xE9", "_Xffe9"},
      {"/var/log/x.log", "/var/log/x.log"},
      {",-+@&{}'\"_", "_A_B_C_D_E_F_G_H_I__"},
      {"\x80\x7F", "_Xff80\x7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::pack_log_name(c.plain), c.packed) << c.plain;
    EXPECT_EQ(util::unpack_log_name(c.packed), c.plain) << c.packed;
  }
  EXPECT_EQ(util::byte_to_hex4(0x7F), "007f");
  EXPECT_EQ(util::byte_to_hex4(0x80), "ff80");
  EXPECT_EQ(util::byte_to_hex4(0xFF), "ffff");
}

TEST(LogName, MalformedEscapesFail) {
  const struct {
    std::string packed;
    std::string message;
  } cases[] = {
      {"abc_", "Failed to unpack log name string: Unexpected end of sequence"},
      {"_Xff", "Failed to unpack log char value: Unexpected end of sequence"},
      {"_Z", "Failed to unpack log name string: Incorrect sequence: [Z]."},
      {"_Xzzzz", "Cannot convert string value to signed integer. Given string: [zzzz]."},
  };
  for (const auto& c : cases) {
    try {
      util::unpack_log_name(c.packed);
      ADD_FAILURE() << c.packed;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_first_msg(), c.message);
    }
  }
}

TEST(XmlEntities, EscapeKeepsExistingNamedReferences) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a<b", "a&lt;b"},      {"x &amp; y", "x &amp; y"},   {"a&amp;b", "a&amp;b"},   {"a & b", "a &amp; b"},
      {"&#39;", "&amp;#39;"}, {"\"'>", "&quot;&apos;&gt;"}, {"a & b;", "a &amp; b;"}, {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::str_xml_escape(c.text), c.escaped) << c.text;
}

TEST(XmlEntities, UnescapeIgnoresCaseAndKeepsUnknownSpans) {
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"&lt;x&GT;", "<x>"},          {"a & b", "a & b"},   {"&foo;", "&foo;"}, {"&x &amp;", "&x &amp;"},
      {"&quot;&apos;&amp;", "\"'&"}, {"tail &", "tail &"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::str_xml_unescape(c.text), c.plain) << c.text;
}

TEST(XmlEntities, XmlUnescapeRunsOnePassPerEntityInItsOrder) {
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"A&amp;amp;B", "A&amp;B"},        // one pass of "&amp;" only
      {"&amp;lt;&amp;gt;", "<>"},        // "&amp;" goes first, so it can make the later entities
      {"&amp;#39;&amp;#34;", "'\""},     //
      {"&lt;amp;", "<amp;"},             // "&lt;" comes after "&amp;": it makes no "&amp;"
      {"&#39;&#34;&gt;&lt;", "'\"><"},  //
      {"&AMP;&Lt;&quot;&apos;", "&AMP;&Lt;&quot;&apos;"},
      {"a & b;", "a & b;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::xml_unescape(c.text), c.plain) << c.text;
}

}  // namespace
