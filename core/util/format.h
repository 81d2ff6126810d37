// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace util {

// Value-to-text conversions used for message arguments. Numbers always use
// the classic locale: no grouping, no "+", no leading zeros.
std::string to_str(bool value);
std::string to_str(signed char value);
std::string to_str(unsigned char value);
std::string to_str(char value);
std::string to_str(short value);
std::string to_str(unsigned short value);
std::string to_str(int value);
std::string to_str(unsigned int value);
std::string to_str(long value);
std::string to_str(unsigned long value);
std::string to_str(long long value);
std::string to_str(unsigned long long value);
std::string to_str(double value, int precision);
std::string to_str(float value, int precision);
std::string to_str(double value);  // 4 digits after the point
std::string to_str(float value);
std::string to_str(const char* value);  // a null pointer gives "<null>"
std::string to_str(const std::string& value);
std::string to_str(std::string_view value);

std::wstring to_wstr(bool value);
std::wstring to_wstr(int value);
std::wstring to_wstr(unsigned long long value);
std::wstring to_wstr(unsigned long value);
std::wstring to_wstr(signed char value);
std::wstring to_wstr(unsigned char value);
std::wstring to_wstr(short value);
std::wstring to_wstr(unsigned short value);
std::wstring to_wstr(unsigned int value);
std::wstring to_wstr(long value);
std::wstring to_wstr(long long value);
std::wstring to_wstr(double value, int precision);
std::wstring to_wstr(float value, int precision);

// Lower-case hexadecimal, zero-padded to the width of the type, no prefix.
std::string to_hex_digits(std::uint8_t value);
std::string to_hex_digits(std::uint16_t value);
std::string to_hex_digits(std::uint32_t value);
std::string to_hex_digits(std::uint64_t value);
std::string to_hex_digits(std::int8_t value);
std::string to_hex_digits(std::int16_t value);
std::string to_hex_digits(std::int32_t value);
std::string to_hex_digits(std::int64_t value);
std::wstring to_hex_wdigits(std::uint8_t value);
std::wstring to_hex_wdigits(std::uint16_t value);
std::wstring to_hex_wdigits(std::uint32_t value);
std::wstring to_hex_wdigits(std::uint64_t value);
std::wstring to_hex_wdigits(std::int8_t value);
std::wstring to_hex_wdigits(std::int16_t value);
std::wstring to_hex_wdigits(std::int32_t value);
std::wstring to_hex_wdigits(std::int64_t value);

// "%N" (N counted from 1) and sequential "{}" placeholders. Malformed or
// unmatched placeholders are copied as written; with no arguments the
// format is returned untouched.
std::string str_format(const std::string& format, const std::vector<std::string>& args);
std::string str_format(const char* format, const std::vector<std::string>& args);
// "%N" only; a "%" ending the format is dropped.
std::string str_format_numbered(const std::string& format, const std::vector<std::string>& args);
std::wstring wstr_format_numbered(const std::wstring& format, const std::vector<std::wstring>& args);
// printf into a 4096-byte buffer: at most 4094 characters are kept.
std::string str_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {
// Unqualified, so that to_str overloads of other types are found through
// their namespace when the template is instantiated.
template <class T>
std::string arg_text(const T& value) {
  return to_str(value);
}
}  // namespace detail

// Each value goes through the to_str overload of its type; texts are taken as they are.
template <class A1, class... A>
std::string str_format(std::string_view format, const A1& a1, const A&... rest) {
  return str_format(std::string(format), std::vector<std::string>{detail::arg_text(a1), detail::arg_text(rest)...});
}

template <class A1, class... A>
requires(std::convertible_to<const A1&, std::string> && (std::convertible_to<const A&, std::string> && ...)) std::string
    str_format_numbered(const std::string& format, const A1& a1, const A&... rest) {
  static_assert(sizeof...(rest) < 7, "at most 7 arguments");
  return str_format_numbered(format, std::vector<std::string>{std::string(a1), std::string(rest)...});
}

template <class A1, class... A>
requires(std::convertible_to<const A1&, std::wstring> &&
         (std::convertible_to<const A&, std::wstring> && ...)) std::wstring
    wstr_format_numbered(const std::wstring& format, const A1& a1, const A&... rest) {
  static_assert(sizeof...(rest) < 7, "at most 7 arguments");
  return wstr_format_numbered(format, std::vector<std::wstring>{std::wstring(a1), std::wstring(rest)...});
}

}  // namespace util
