// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace util {

// UTF-8 <-> wide text. The Linux codec covers the Basic Multilingual Plane
// only (one to three bytes); overlong forms and surrogates decode by the
// same arithmetic, four-byte sequences are refused.
std::wstring utf8_to_wstr(const std::string& text);
std::wstring utf8_to_wstr_safe(const std::string& text);
std::string wstr_to_utf8(const std::wstring& text);
std::string wstr_to_utf8_safe(const std::wstring& text);

// The C library's multibyte form of the current locale; texts end at their first null.
std::wstring mbstr_to_wstr(const std::string& text);
std::string wstr_to_mbstr(const std::wstring& text);
std::wstring ansi_to_wstr_safe(const std::string& text);
std::string wstr_to_mbstr_safe(const std::wstring& text);
std::string ansi_to_utf8(const std::string& text);
std::string ansi_to_utf8_safe(const std::string& text);
std::string set_locale_from_environment();

// strtoul / strtol / strtoll: saturate, ignore trailing text, fail only
// when nothing could be read.
std::uint64_t str_to_ulong(const std::string& text, int base);
std::uint64_t str_to_ulong(const std::string& text);
std::uint32_t str_to_ulong(const std::wstring& text);
std::int64_t str_to_long(const std::string& text, int base);
std::int64_t str_to_int(const std::string& text);
std::int64_t str_to_int(const std::wstring& text);
std::int64_t str_to_int64(const std::string& text);

// One value through a string stream; nothing is reported (no number gives 0).
template <class T>
T str_to_num(const std::string& text);
template <class T>
T str_to_num(const std::wstring& text);

bool str_to_bool(const std::string& text);
bool str_to_bool(const std::wstring& text);

std::uint8_t hex_char_to_digit(char c);
// Unsigned hexadecimal digits only (no sign, prefix or blanks), checked
// against the width of T; signed types never yield a negative value.
template <class T>
T hex_str_to_num(const std::string& text);
template <class T>
T hex_str_to_num(const std::wstring& text);
bool is_hex_wstr(const std::wstring& text);

}  // namespace util
