// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/xml_entities.h"

#include <map>

#include "core/util/str_helpers.h"

namespace util {
namespace {

const std::map<char, std::string>& Entities() {
  static const std::map<char, std::string> kEntities = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
  return kEntities;
}

const std::map<std::string, char>& Characters() {
  static const std::map<std::string, char> kCharacters = [] {
    std::map<std::string, char> m;
    for (const auto& [c, entity] : Entities()) m.emplace(entity, c);
    return m;
  }();
  return kCharacters;
}

bool IsReferenceChar(char c) {
  return c == '&' || c == ';' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string str_xml_escape(const std::string& text) {
  static const std::string kSpecial = "&<>\"'";
  std::string out;
  out.reserve(text.size());
  std::string::size_type p = 0;
  while (true) {
    const auto o = text.find_first_of(kSpecial, p);
    if (o == std::string::npos) {
      out.append(text, p, std::string::npos);
      return out;
    }
    out.append(text, p, o - p);
    if (text[o] == '&') {
      const auto semicolon = text.find(';', o);
      if (semicolon != std::string::npos) {
        bool reference = true;
        for (auto k = o; k <= semicolon && reference; ++k) reference = IsReferenceChar(text[k]);
        if (reference) {
          out.append(text, o, semicolon - o + 1);
          p = semicolon + 1;
          continue;
        }
      }
    }
    out += Entities().at(text[o]);
    p = o + 1;
  }
}

std::string str_xml_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string::size_type p = 0;
  while (true) {
    const auto o = text.find('&', p);
    if (o == std::string::npos) {
      out.append(text, p, std::string::npos);
      return out;
    }
    out.append(text, p, o - p);
    const auto semicolon = text.find(';', o);
    if (semicolon == std::string::npos) {
      out.push_back('&');
      p = o + 1;
      continue;
    }
    const std::string span = text.substr(o, semicolon - o + 1);
    const auto found = Characters().find(str_to_lower(span));
    if (found != Characters().end()) {
      out.push_back(found->second);
    } else {
      out += span;
    }
    p = semicolon + 1;
  }
}

std::string xml_unescape(const std::string& text) {
  static const std::pair<const char*, const char*> kPasses[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&#39;", "'"}, {"&#34;", "\""}, {"&gt;", ">"}};
  std::string out = text;
  for (const auto& [entity, character] : kPasses) out = str_replace_all(out, entity, character);
  return out;
}

}  // namespace util
