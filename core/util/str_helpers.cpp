// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/str_helpers.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <sstream>

#include "core/util/c_compat.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

int CompareNoCase(const char* a, const char* b) { return ::strcasecmp(a, b); }
int CompareNoCase(const wchar_t* a, const wchar_t* b) { return ::wcscasecmp(a, b); }
int CompareNoCaseN(const char* a, const char* b, std::size_t n) { return ::strncasecmp(a, b, n); }
int CompareNoCaseN(const wchar_t* a, const wchar_t* b, std::size_t n) { return ::wcsncasecmp(a, b, n); }

template <class S>
bool StartsWith(const S& text, const S& prefix) {
  if (prefix.size() > text.size()) return false;
  return CompareNoCase(text.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

template <class S>
bool EndsWith(const S& text, const S& suffix) {
  if (suffix.size() > text.size()) return false;
  return CompareNoCase(text.substr(text.size() - suffix.size()).c_str(), suffix.c_str()) == 0;
}

template <class S>
typename S::size_type FindNoCase(const S& text, const S& part, typename S::size_type first) {
  if (part.size() > text.size()) return S::npos;
  const typename S::size_type last = text.size() - part.size();
  for (typename S::size_type i = first; i <= last; ++i) {
    if (part.empty() || CompareNoCaseN(text.c_str() + i, part.c_str(), part.size()) == 0) return i;
  }
  return S::npos;
}

template <class S>
bool SplitAtNoCase(const S& text, const S& delimiter, S& before, S& after) {
  const auto position = FindNoCase(text, delimiter, 0);
  if (position == S::npos) return false;
  before = text.substr(0, position);
  after = text.substr(position + delimiter.size());
  return true;
}

template <class S>
S TrimLeft(const S& text, const S& set) {
  if (set.empty()) return text;
  const auto first = text.find_first_not_of(set);
  return first == S::npos ? S() : text.substr(first);
}

template <class S>
S TrimRight(const S& text, const S& set) {
  if (set.empty()) return text;
  const auto last = text.find_last_not_of(set);
  return last == S::npos ? S() : text.substr(0, last + 1);
}

template <class S>
S ReplaceAll(const S& text, const S& search, const S& replacement) {
  if (search.empty() || text.empty()) return text;
  S result;
  typename S::size_type position = 0;
  while (true) {
    const auto found = text.find(search, position);
    if (found == S::npos) {
      result.append(text, position, S::npos);
      break;
    }
    result.append(text, position, found - position);
    result += replacement;
    position = found + search.size();
    if (position >= text.size()) break;
  }
  return result;
}

template <class S, class L>
void SplitBySet(const S& text, const S& set, L& list, bool keepEmpty) {
  if (text.empty()) return;
  typename S::size_type position = 0;
  while (true) {
    const auto delimiter = text.find_first_of(set, position);
    if (delimiter == S::npos) {
      S piece = text.substr(position);
      if (!piece.empty() || keepEmpty) list.push_back(std::move(piece));
      return;
    }
    S piece = text.substr(position, delimiter - position);
    if (!piece.empty() || keepEmpty) list.push_back(std::move(piece));
    position = delimiter + 1;
    if (position >= text.size()) return;
  }
}

template <class S>
void SplitNoCase(const S& text, const S& delimiter, std::vector<S>& list) {
  S rest = text;
  if (!delimiter.empty()) {
    while (rest.size() >= delimiter.size()) {
      const auto position = FindNoCase(rest, delimiter, 0);
      if (position == S::npos) break;
      list.push_back(rest.substr(0, position));
      rest = rest.substr(position + delimiter.size());
    }
  }
  list.push_back(rest);
}

template <class S>
void SplitByLength(const S& text, std::size_t n, std::vector<S>& list) {
  list.clear();
  if (n == 0) n = 1;
  for (std::size_t position = 0; position < text.size(); position += n) list.push_back(text.substr(position, n));
}

template <class S, class L>
S Join(const L& list, const S& separator) {
  S result;
  bool first = true;
  for (const auto& element : list) {
    if (!first) result += separator;
    result += element;
    first = false;
  }
  return result;
}

template <class S>
bool CutHead(S& text, const S& delimiter, S& head) {
  const auto position = text.find_first_of(delimiter);
  if (delimiter.empty() || position == S::npos) return false;
  head = text.substr(0, position);
  text = position + delimiter.size() >= text.size() ? S() : text.substr(position + delimiter.size());
  return true;
}

}  // namespace

std::string str_to_lower(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string str_to_upper(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::wstring wstr_to_lower(const std::wstring& text) {
  std::wstring result(text);
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return result;
}

bool str_is_equal_no_case(const std::string& a, const std::string& b) {
  return CompareNoCase(a.c_str(), b.c_str()) == 0;
}
bool str_is_equal_no_case(const std::wstring& a, const std::wstring& b) {
  return CompareNoCase(a.c_str(), b.c_str()) == 0;
}
int str_compare_no_case(const std::string& a, const std::string& b) { return CompareNoCase(a.c_str(), b.c_str()); }
int str_compare_no_case(const std::wstring& a, const std::wstring& b) { return CompareNoCase(a.c_str(), b.c_str()); }

bool str_is_starts_with(const std::string& text, const std::string& prefix) { return StartsWith(text, prefix); }
bool str_is_starts_with(const char* text, const char* prefix) {
  return StartsWith(std::string(text), std::string(prefix));
}
bool str_is_starts_with(const std::wstring& text, const std::wstring& prefix) { return StartsWith(text, prefix); }
bool str_is_starts_with(const wchar_t* text, const wchar_t* prefix) {
  return StartsWith(std::wstring(text), std::wstring(prefix));
}
bool str_is_ends_with(const std::string& text, const std::string& suffix) { return EndsWith(text, suffix); }
bool str_is_ends_with(const std::wstring& text, const std::wstring& suffix) { return EndsWith(text, suffix); }

bool str_is_contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool str_is_contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

std::string::size_type str_find_no_case(const std::string& text, const std::string& part) {
  return FindNoCase(text, part, 0);
}
std::string::size_type str_find_no_case(const std::string& text, const std::string& part,
                                        std::string::size_type position) {
  return FindNoCase(text, part, position + 1);
}
std::wstring::size_type str_find_no_case(const std::wstring& text, const std::wstring& part) {
  return FindNoCase(text, part, 0);
}
std::wstring::size_type str_find_no_case(const std::wstring& text, const std::wstring& part,
                                         std::wstring::size_type position) {
  return FindNoCase(text, part, position + 1);
}

bool str_split_at_no_case(const std::string& text, const std::string& delimiter, std::string& before,
                          std::string& after) {
  return SplitAtNoCase(text, delimiter, before, after);
}
bool str_split_at_no_case(const std::wstring& text, const std::wstring& delimiter, std::wstring& before,
                          std::wstring& after) {
  return SplitAtNoCase(text, delimiter, before, after);
}

bool is_ascii_char(unsigned char c) { return c < 0x80; }
bool str_is_empty(const std::string& text) { return text.empty(); }

std::string str_trim_left(const std::string& text, const std::string& set) { return TrimLeft(text, set); }
std::string str_trim_right(const std::string& text, const std::string& set) { return TrimRight(text, set); }
std::string str_trim(const std::string& text, const std::string& set) { return TrimLeft(TrimRight(text, set), set); }
std::wstring str_trim_left(const std::wstring& text, const std::wstring& set) { return TrimLeft(text, set); }
std::wstring str_trim_right(const std::wstring& text, const std::wstring& set) { return TrimRight(text, set); }
std::wstring str_trim(const std::wstring& text, const std::wstring& set) { return TrimLeft(TrimRight(text, set), set); }

std::string str_replace_all(const std::string& text, const std::string& search, const std::string& replacement) {
  return ReplaceAll(text, search, replacement);
}
std::wstring str_replace_all(const std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
  return ReplaceAll(text, search, replacement);
}

std::string str_remove_char(const std::string& text, char c) {
  std::string result(text);
  result.erase(std::remove(result.begin(), result.end(), c), result.end());
  return result;
}

std::size_t str_count_char(const std::string& text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}
std::size_t str_count_char(const std::wstring& text, wchar_t c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

std::string str_repeat(const std::string& text, int n) {
  std::string result;
  if (n <= 0) return result;
  result.reserve(text.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) result += text;
  return result;
}

std::wstring str_repeat(const std::wstring& text, int n) { return utf8_to_wstr(str_repeat(wstr_to_utf8(text), n)); }

std::string str_pad_left(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

std::string str_join(const std::vector<std::string>& list, const std::string& separator) {
  return Join(list, separator);
}
std::string str_join(const std::list<std::string>& list, const std::string& separator) { return Join(list, separator); }
std::wstring str_join(const std::vector<std::wstring>& list, const std::wstring& separator) {
  return Join(list, separator);
}
std::wstring str_join(const std::list<std::wstring>& list, const std::wstring& separator) {
  return Join(list, separator);
}

std::string str_list_to_str(const std::vector<std::string>& list) {
  std::string result;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) result += ", ";
    result += "{" + list[i] + "}";
  }
  return result;
}

std::string str_list_to_str(const std::vector<std::wstring>& list) {
  std::vector<std::string> narrow;
  narrow.reserve(list.size());
  for (const auto& element : list) narrow.push_back(wstr_to_mbstr(element));
  return str_list_to_str(narrow);
}

const std::string& crlf_str() {
  static const std::string kCrlf = "\r\n";
  return kCrlf;
}

void str_split(const std::string& text, const std::string& set, std::vector<std::string>& list, bool keepEmpty) {
  SplitBySet(text, set, list, keepEmpty);
}
void str_split(const std::string& text, const std::string& set, std::list<std::string>& list, bool keepEmpty) {
  SplitBySet(text, set, list, keepEmpty);
}
void str_split(const std::string& text, char delimiter, std::vector<std::string>& list, bool keepEmpty) {
  SplitBySet(text, std::string(1, delimiter), list, keepEmpty);
}

void str_split(const std::wstring& text, const std::wstring& set, std::vector<std::wstring>& list, bool keepEmpty) {
  list.clear();
  std::vector<std::string> pieces;
  SplitBySet(wstr_to_utf8(text), wstr_to_utf8(set), pieces, keepEmpty);
  for (const auto& piece : pieces) list.push_back(utf8_to_wstr(piece));
}

std::shared_ptr<std::vector<std::wstring>> str_split(const std::wstring& text, const std::wstring& set,
                                                     bool keepEmpty) {
  auto list = std::make_shared<std::vector<std::wstring>>();
  str_split(text, set, *list, keepEmpty);
  return list;
}

void str_split_no_case(const std::string& text, const std::string& delimiter, std::vector<std::string>& list) {
  SplitNoCase(text, delimiter, list);
}
void str_split_no_case(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& list) {
  SplitNoCase(text, delimiter, list);
}

void str_split_by_length(const std::string& text, std::size_t n, std::vector<std::string>& list) {
  SplitByLength(text, n, list);
}
void str_split_by_length(const std::wstring& text, std::size_t n, std::vector<std::wstring>& list) {
  SplitByLength(text, n, list);
}

std::vector<std::string> str_tokenize(const std::string& text, const std::string& delimiter,
                                      const std::string& blanks) {
  std::vector<std::string> tokens;
  const std::string set = blanks + delimiter;
  auto start = text.find_first_not_of(set);
  while (start != std::string::npos) {
    const auto next = delimiter.empty() ? std::string::npos : text.find(delimiter, start);
    std::string token = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
    token = TrimRight(token, set);
    tokens.push_back(token);
    if (next == std::string::npos) break;
    start = text.find_first_not_of(set, next + 1);
  }
  return tokens;
}

bool str_cut_head(std::string& text, const std::string& delimiter, std::string& head) {
  return CutHead(text, delimiter, head);
}
bool str_cut_head(std::wstring& text, const std::wstring& delimiter, std::wstring& head) {
  return CutHead(text, delimiter, head);
}

std::string TrimNewline(const std::string& text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) return text.substr(0, text.size() - 2);
  return text;
}

}  // namespace util
