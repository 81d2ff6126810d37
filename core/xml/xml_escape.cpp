// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/xml/xml_escape.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace xml {

namespace {

template <class Char>
struct entity_t {
  const Char* character;
  const Char* entity;
};

constexpr entity_t<char> kEntities[] = {
    {"&", "&amp;"}, {"<", "&lt;"}, {"'", "&#39;"}, {"\"", "&#34;"}, {">", "&gt;"},
};
constexpr entity_t<wchar_t> kWideEntities[] = {
    {L"&", L"&amp;"}, {L"<", L"&lt;"}, {L"'", L"&#39;"}, {L"\"", L"&#34;"}, {L">", L"&gt;"},
};

const std::wstring kCdataOpen = L"<![CDATA[";
const std::wstring kCdataClose = L"]]>";

template <class Text, class Table>
Text Escape(Text text, const Table& table) {
  for (const auto& pair : table) text = util::str_replace_all(text, Text(pair.character), Text(pair.entity));
  return text;
}

template <class Text, class Table>
Text Unescape(Text text, const Table& table) {
  for (const auto& pair : table) text = util::str_replace_all(text, Text(pair.entity), Text(pair.character));
  return text;
}

}  // namespace

std::string escape_text(const std::string& text) { return Escape(text, kEntities); }

std::wstring escape_text(const std::wstring& text) { return Escape(text, kWideEntities); }

std::string unescape_text(const std::string& text) { return Unescape(text, kEntities); }

std::wstring unescape_text(const std::wstring& text) { return Unescape(text, kWideEntities); }

std::wstring pack_cdata(const std::wstring& text) {
  return util::wstr_format_numbered(L"%1%2%3", kCdataOpen, text, kCdataClose);
}

std::wstring unpack_cdata(const std::wstring& text) {
  // Both markers must fit side by side for the cut below.
  if (text.size() >= kCdataOpen.size() + kCdataClose.size() && util::str_is_starts_with(text, kCdataOpen) &&
      util::str_is_ends_with(text, kCdataClose)) {
    return text.substr(kCdataOpen.size(), text.size() - kCdataOpen.size() - kCdataClose.size());
  }
  // The message must name the text even where the locale cannot hold it.
  throw exc::runtime_exc_t("Failed to unpack CDATA xml. [%1]", util::wstr_to_mbstr_safe(text));
}

}  // namespace xml
