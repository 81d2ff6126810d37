// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace util {

// Prefix, suffix and no-case operations ignore letter case (the C library's
// case-insensitive comparison, which stops at a null character); contains,
// replace and the set-based split are case-sensitive.

std::string str_to_lower(const std::string& text);
std::string str_to_upper(const std::string& text);
std::wstring wstr_to_lower(const std::wstring& text);
bool str_is_equal_no_case(const std::string& a, const std::string& b);
bool str_is_equal_no_case(const std::wstring& a, const std::wstring& b);
int str_compare_no_case(const std::string& a, const std::string& b);
int str_compare_no_case(const std::wstring& a, const std::wstring& b);
bool str_is_starts_with(const std::string& text, const std::string& prefix);
bool str_is_starts_with(const char* text, const char* prefix);
bool str_is_starts_with(const std::wstring& text, const std::wstring& prefix);
bool str_is_starts_with(const wchar_t* text, const wchar_t* prefix);
bool str_is_ends_with(const std::string& text, const std::string& suffix);
bool str_is_ends_with(const std::wstring& text, const std::wstring& suffix);
// The text without one trailing "\r\n" (the line break system texts end
// with); any other ending, a lone "\n" included, is kept.
std::string TrimNewline(const std::string& text);
bool str_is_contains(const std::string& text, const std::string& part);
bool str_is_contains(const std::wstring& text, const std::wstring& part);
std::string::size_type str_find_no_case(const std::string& text, const std::string& part);
std::string::size_type str_find_no_case(const std::string& text, const std::string& part,
                                        std::string::size_type position);
std::wstring::size_type str_find_no_case(const std::wstring& text, const std::wstring& part);
std::wstring::size_type str_find_no_case(const std::wstring& text, const std::wstring& part,
                                         std::wstring::size_type position);
bool str_split_at_no_case(const std::string& text, const std::string& delimiter, std::string& before,
                          std::string& after);
bool str_split_at_no_case(const std::wstring& text, const std::wstring& delimiter, std::wstring& before,
                          std::wstring& after);
bool is_ascii_char(unsigned char c);
bool str_is_empty(const std::string& text);

std::string str_trim_left(const std::string& text, const std::string& set);
std::string str_trim_right(const std::string& text, const std::string& set);
std::string str_trim(const std::string& text, const std::string& set);
std::wstring str_trim_left(const std::wstring& text, const std::wstring& set);
std::wstring str_trim_right(const std::wstring& text, const std::wstring& set);
std::wstring str_trim(const std::wstring& text, const std::wstring& set);
std::string str_replace_all(const std::string& text, const std::string& search, const std::string& replacement);
std::wstring str_replace_all(const std::wstring& text, const std::wstring& search, const std::wstring& replacement);
std::string str_remove_char(const std::string& text, char c);
std::size_t str_count_char(const std::string& text, char c);
std::size_t str_count_char(const std::wstring& text, wchar_t c);
std::string str_repeat(const std::string& text, int n);
std::wstring str_repeat(const std::wstring& text, int n);
std::string str_pad_left(const std::string& text, std::size_t width);
std::string str_join(const std::vector<std::string>& list, const std::string& separator);
std::string str_join(const std::list<std::string>& list, const std::string& separator);
std::wstring str_join(const std::vector<std::wstring>& list, const std::wstring& separator);
std::wstring str_join(const std::list<std::wstring>& list, const std::wstring& separator);
std::string str_list_to_str(const std::vector<std::string>& list);
std::string str_list_to_str(const std::vector<std::wstring>& list);
const std::string& crlf_str();

// Split at any character of the set. Leading and interior empty pieces are
// kept when keepEmpty is set, but a delimiter ending the text makes no
// trailing empty piece. The narrow forms append to the list.
void str_split(const std::string& text, const std::string& set, std::vector<std::string>& list, bool keepEmpty = true);
void str_split(const std::string& text, const std::string& set, std::list<std::string>& list, bool keepEmpty = true);
void str_split(const std::string& text, char delimiter, std::vector<std::string>& list, bool keepEmpty = true);
// The wide forms empty the list first.
void str_split(const std::wstring& text, const std::wstring& set, std::vector<std::wstring>& list,
               bool keepEmpty = true);
std::shared_ptr<std::vector<std::wstring>> str_split(const std::wstring& text, const std::wstring& set,
                                                     bool keepEmpty = true);
// Split at the whole delimiter, ignoring case; always appends the rest.
void str_split_no_case(const std::string& text, const std::string& delimiter, std::vector<std::string>& list);
void str_split_no_case(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& list);
void str_split_by_length(const std::string& text, std::size_t n, std::vector<std::string>& list);
void str_split_by_length(const std::wstring& text, std::size_t n, std::vector<std::wstring>& list);
// Tokens between whole delimiters, blanks and delimiter characters trimmed,
// empty tokens dropped.
std::vector<std::string> str_tokenize(const std::string& text, const std::string& delimiter, const std::string& blanks);
bool str_cut_head(std::string& text, const std::string& delimiter, std::string& head);
bool str_cut_head(std::wstring& text, const std::wstring& delimiter, std::wstring& head);

}  // namespace util
