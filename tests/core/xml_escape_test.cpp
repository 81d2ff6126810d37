// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/xml/xml_escape.h"

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace {

// Checks the text escaping and CDATA helpers against literal strings, for narrow and wide text.
// Escaping turns five characters into entities, the two quotes in their numeric forms. Unescaping
// works in passes with the ampersand first, so it can undo more than one level. The CDATA pair
// adds or cuts markers without touching what lies between them, and a missing marker raises an
// exception that quotes the text in UTF-8.
TEST(XmlEscape, EveryCharacterBecomesItsEntityOnce) {
  EXPECT_EQ(xml::escape_text(std::string("a&b<c'd\"e>f")), "a&amp;b&lt;c&#39;d&#34;e&gt;f");
  EXPECT_EQ(xml::escape_text(std::string("&&")), "&amp;&amp;");
  EXPECT_EQ(xml::escape_text(std::string("plain text")), "plain text");
  EXPECT_EQ(xml::escape_text(std::string()), "");
}

TEST(XmlEscape, UnescapeReversesEachEntity) {
  EXPECT_EQ(xml::unescape_text(std::string("a&amp;b&lt;c&#39;d&#34;e&gt;f")), "a&b<c'd\"e>f");
  // Entities outside the five, and the named quote entities, stay as written.
  EXPECT_EQ(xml::unescape_text(std::string("&quot;&apos;&#60;")), "&quot;&apos;&#60;");
}

// The ampersand pass turns "&amp;lt;" into "&lt;", which a later pass turns into "<". So a text
// that itself contains "&lt;" does not survive escaping and unescaping.
TEST(XmlEscape, UnescapeRemovesBothLevelsAfterTheAmpersandPass) {
  EXPECT_EQ(xml::unescape_text(std::string("&amp;lt;")), "<");
  EXPECT_EQ(xml::unescape_text(std::string("&amp;gt;")), ">");
  EXPECT_EQ(xml::unescape_text(std::string("&amp;#34;")), "\"");
  // "&amp;" itself is only undone once: it is the first pass.
  EXPECT_EQ(xml::unescape_text(std::string("&amp;amp;")), "&amp;");
}

TEST(XmlEscape, RoundTripKeepsTextsWithoutEntityTexts) {
  for (const std::string text :
       {"", "a<b>c", "'quoted' \"double\"", "R&D <x/> 'y' > \"z\"", "\xD0\x96 & \xE2\x82\xAC"}) {
    EXPECT_EQ(xml::unescape_text(xml::escape_text(text)), text) << text;
  }
}

TEST(XmlEscape, WideAndNarrowFormsAgree) {
  const std::string narrow = "x&y<z'w\"v>u &amp;lt; &#39;";
  // Copying char by char widens correctly because the text is pure ASCII; a multi-byte UTF-8
  // character would fall apart into separate wide characters.
  const std::wstring wide(narrow.begin(), narrow.end());
  const std::string escaped = xml::escape_text(narrow);
  EXPECT_EQ(xml::escape_text(wide), std::wstring(escaped.begin(), escaped.end()));
  const std::string unescaped = xml::unescape_text(narrow);
  EXPECT_EQ(xml::unescape_text(wide), std::wstring(unescaped.begin(), unescaped.end()));
  EXPECT_EQ(xml::escape_text(std::wstring(L"\x0416&")), L"\x0416&amp;");
}

TEST(XmlCdata, PackWrapsTheTextUnchanged) {
  EXPECT_EQ(xml::pack_cdata(L"abc"), L"<![CDATA[abc]]>");
  // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  EXPECT_EQ(xml::pack_cdata(std::wstring()), L"<![CDATA[]]>");
  EXPECT_EQ(xml::pack_cdata(L"a<&>]]>b"), L"<![CDATA[a<&>]]>b]]>");
}

TEST(XmlCdata, UnpackCutsTheMarkersAndKeepsTheInside) {
  struct Case {
    const wchar_t* packed;
    const wchar_t* text;
  };
  // The lower-case marker is accepted too. Unpacking ends at the final "]]>", so an earlier one
  // stays in the text, and entities inside are not decoded.
  const Case cases[] = {
      {L"<![CDATA[]]>", L""},
      {L"<![CDATA[abc]]>", L"abc"},
      {L"<![cdata[abc]]>", L"abc"},
      {L"<![CDATA[a]]>b]]>", L"a]]>b"},
      {L"<![CDATA[&lt;x&gt;]]>", L"&lt;x&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml::unpack_cdata(c.packed), c.text) << c.packed;
  EXPECT_EQ(xml::unpack_cdata(xml::pack_cdata(L"\x0416 text")), L"\x0416 text");
}

TEST(XmlCdata, UnpackWithoutAMarkerFailsNamingTheText) {
  // The last case shows that the opening marker must stand at the very start: one leading space is
  // enough to fail.
  for (const std::wstring text : {L"<![CDATA[abc", L"abc]]>", L"", L"<![CDATA[", L"]]>", L" <![CDATA[a]]>"}) {
    try {
      xml::unpack_cdata(text);
      // ADD_FAILURE does not leave the test, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted " << util::wstr_to_utf8(text);
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_plain_text(), "Failed to unpack CDATA xml. [" + util::wstr_to_utf8(text) + "]");
    }
  }
}

}  // namespace
