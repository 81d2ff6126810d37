// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/name_mask.h"

#include <locale>
#include <string_view>

namespace fslib::lindir {
namespace {

// Splits a mask into alternatives and tests a name against each as a glob, stopping at the first
// match. The constructor also builds a regular-expression text, which plays no part in matching.
// Case is not handled by the matcher, so mask and name must both go through LowerMaskText
// beforehand.
constexpr std::string_view kAlternativeSeparator = "; ";
constexpr std::string_view kRegexMetaCharacters = "\\^$.|?*+()[]{}";

// Whole-name glob match, greedy with one back-tracking point: linear in
// practice and never worse than name length x pattern length.
bool GlobMatch(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and lets it match nothing at first.
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching restarts behind it. For
      // "aab" against "*ab", the second "a" fails against "b", the star takes the first "a", and
      // "ab" then matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string AlternativeAsRegex(std::string_view alternative) {
  std::string text;
  for (const char c : alternative) {
    if (c == '*') {
      text += ".*";
    } else if (c == '?') {
      text += '.';
    } else {
      if (kRegexMetaCharacters.find(c) != std::string_view::npos) text += '\\';
      text += c;
    }
  }
  return text;
}

}  // namespace

// "*.txt; a?c" splits at offset 5 and goes on at 7. An empty mask still yields one alternative,
// the empty one, which matches only an empty name.
name_mask_t::name_mask_t(const std::string& mask) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = mask.find(kAlternativeSeparator, start);
    m_alternatives.push_back(mask.substr(start, found == std::string::npos ? std::string::npos : found - start));
    if (found == std::string::npos) break;
    start = found + kAlternativeSeparator.size();
  }
  std::string pattern(1, '^');
  for (std::size_t i = 0; i < m_alternatives.size(); ++i) {
    if (i != 0) pattern += '|';
    pattern += AlternativeAsRegex(m_alternatives[i]);
  }
  pattern += '$';
  m_pattern = std::move(pattern);
}

// A default-constructed mask has no alternatives and matches nothing.
bool name_mask_t::Matches(const std::string& name) const {
  for (const std::string& alternative : m_alternatives) {
    if (GlobMatch(name, alternative)) return true;
  }
  return false;
}

std::string LowerMaskText(const std::string& text) {
  // Must outlive the facet reference taken from it.
  const std::locale locale;
  const auto& facet = std::use_facet<std::ctype<char>>(locale);
  std::string lower = text;
  for (char& c : lower) c = facet.tolower(c);
  return lower;
}

}  // namespace fslib::lindir
