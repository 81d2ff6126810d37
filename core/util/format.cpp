// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/format.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

namespace util {
namespace {

template <class T>
std::string IntText(T value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string FixedText(double value, int precision) {
  if (precision < 0) precision = 0;
  // The C library's fixed conversion in the classic locale; "%.*f" uses the
  // C locale's point as long as the program never changes LC_NUMERIC.
  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), "%.*f", precision, value);
  if (n >= 0 && n < static_cast<int>(sizeof(buffer))) return std::string(buffer, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", precision, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

template <class T>
std::string HexDigits(T value) {
  using U = std::make_unsigned_t<T>;
  constexpr int kDigits = sizeof(T) * 2;
  static const char kHex[] = "0123456789abcdef";
  std::string text(kDigits, '0');
  U bits = static_cast<U>(value);
  for (int i = kDigits - 1; i >= 0; --i) {
    text[i] = kHex[bits & 0xF];
    bits = static_cast<U>(bits >> 4);
  }
  return text;
}

bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Reads "%"'s number the way strtol does: blanks, one sign, digits; values
// beyond 64 bits saturate. Returns false when no digit was read.
template <class CharT>
bool ReadNumber(const CharT* begin, const CharT* end, long long& value, const CharT*& after) {
  const CharT* p = begin;
  while (p != end && IsSpace(static_cast<wchar_t>(*p))) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const CharT* digits = p;
  unsigned long long magnitude = 0;
  bool overflow = false;
  while (p != end && *p >= '0' && *p <= '9') {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (magnitude > (ULLONG_MAX - d) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + d;
    ++p;
  }
  if (p == digits) return false;
  after = p;
  if (negative) {
    value = (overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1)
                ? LLONG_MIN
                : static_cast<long long>(0 - magnitude);
  } else {
    value = (overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX)) ? LLONG_MAX
                                                                                 : static_cast<long long>(magnitude);
  }
  return true;
}

std::size_t ReservedSize(std::size_t formatSize, const std::vector<std::string>& args) {
  std::size_t size = formatSize;
  for (const auto& a : args) size += a.size();
  return size;
}

std::string FormatNarrow(const std::string& format, const std::vector<std::string>& args, bool braces,
                         bool dropTrailingPercent) {
  if (args.empty()) return format;
  std::string result;
  result.reserve(ReservedSize(format.size(), args));
  const char* p = format.data();
  const char* end = p + format.size();
  std::size_t braceIndex = 0;
  while (p != end) {
    const char c = *p;
    if (c == '%') {
      if (p + 1 == end && dropTrailingPercent) break;
      long long n = 0;
      const char* after = nullptr;
      if (!ReadNumber(p + 1, end, n, after)) {
        result += '%';
        ++p;
      } else if (n >= 1 && static_cast<unsigned long long>(n) <= args.size()) {
        result += args[static_cast<std::size_t>(n - 1)];
        p = after;
      } else {
        result.append(p, after);
        p = after;
      }
    } else if (braces && c == '{' && p + 1 != end && p[1] == '}') {
      if (braceIndex < args.size())
        result += args[braceIndex++];
      else
        result += "{}";
      p += 2;
    } else {
      result += c;
      ++p;
    }
  }
  return result;
}

}  // namespace

std::string to_str(bool value) { return value ? "true" : "false"; }
std::string to_str(signed char value) { return IntText(static_cast<int>(value)); }
std::string to_str(unsigned char value) { return IntText(static_cast<unsigned>(value)); }
std::string to_str(char value) { return IntText(static_cast<int>(static_cast<signed char>(value))); }
std::string to_str(short value) { return IntText(value); }
std::string to_str(unsigned short value) { return IntText(value); }
std::string to_str(int value) { return IntText(value); }
std::string to_str(unsigned int value) { return IntText(value); }
std::string to_str(long value) { return IntText(value); }
std::string to_str(unsigned long value) { return IntText(value); }
std::string to_str(long long value) { return IntText(value); }
std::string to_str(unsigned long long value) { return IntText(value); }
std::string to_str(double value, int precision) { return FixedText(value, precision); }
std::string to_str(float value, int precision) { return FixedText(static_cast<double>(value), precision); }
std::string to_str(double value) { return FixedText(value, 4); }
std::string to_str(float value) { return FixedText(static_cast<double>(value), 4); }
std::string to_str(const char* value) { return value ? std::string(value) : std::string("<null>"); }
std::string to_str(const std::string& value) { return value; }
std::string to_str(std::string_view value) { return std::string(value); }

std::wstring to_wstr(bool value) { return value ? L"true" : L"false"; }
std::wstring to_wstr(int value) { return Widen(to_str(value)); }
std::wstring to_wstr(unsigned long long value) { return Widen(to_str(value)); }
std::wstring to_wstr(unsigned long value) { return Widen(to_str(value)); }
std::wstring to_wstr(signed char value) { return Widen(to_str(value)); }
std::wstring to_wstr(unsigned char value) { return Widen(to_str(value)); }
std::wstring to_wstr(short value) { return Widen(to_str(value)); }
std::wstring to_wstr(unsigned short value) { return Widen(to_str(value)); }
std::wstring to_wstr(unsigned int value) { return Widen(to_str(value)); }
std::wstring to_wstr(long value) { return Widen(to_str(value)); }
std::wstring to_wstr(long long value) { return Widen(to_str(value)); }
std::wstring to_wstr(double value, int precision) { return Widen(to_str(value, precision)); }
std::wstring to_wstr(float value, int precision) { return Widen(to_str(value, precision)); }

std::string to_hex_digits(std::uint8_t value) { return HexDigits(value); }
std::string to_hex_digits(std::uint16_t value) { return HexDigits(value); }
std::string to_hex_digits(std::uint32_t value) { return HexDigits(value); }
std::string to_hex_digits(std::uint64_t value) { return HexDigits(value); }
std::string to_hex_digits(std::int8_t value) { return HexDigits(value); }
std::string to_hex_digits(std::int16_t value) { return HexDigits(value); }
std::string to_hex_digits(std::int32_t value) { return HexDigits(value); }
std::string to_hex_digits(std::int64_t value) { return HexDigits(value); }
std::wstring to_hex_wdigits(std::uint8_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::uint16_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::uint32_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::uint64_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::int8_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::int16_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::int32_t value) { return Widen(HexDigits(value)); }
std::wstring to_hex_wdigits(std::int64_t value) { return Widen(HexDigits(value)); }

std::string str_format(const std::string& format, const std::vector<std::string>& args) {
  return FormatNarrow(format, args, true, false);
}

std::string str_format(const char* format, const std::vector<std::string>& args) {
  return FormatNarrow(std::string(format), args, true, false);
}

std::string str_format_numbered(const std::string& format, const std::vector<std::string>& args) {
  return FormatNarrow(format, args, false, true);
}

std::wstring wstr_format_numbered(const std::wstring& format, const std::vector<std::wstring>& args) {
  // Read up to the first null character; no shortcut for an empty list.
  const std::wstring::size_type nul = format.find(L'\0');
  const wchar_t* p = format.data();
  const wchar_t* end = p + (nul == std::wstring::npos ? format.size() : nul);
  std::wstring result;
  while (p != end) {
    if (*p != L'%') {
      result += *p++;
      continue;
    }
    long long n = 0;
    const wchar_t* after = nullptr;
    if (!ReadNumber(p + 1, end, n, after)) {
      result += L'%';
      ++p;
    } else if (n >= 1 && static_cast<unsigned long long>(n) <= args.size()) {
      result += args[static_cast<std::size_t>(n - 1)];
      p = after;
    } else {
      // The number goes back as the integer that was read: '%007' gives '%7'.
      result += L'%';
      result += Widen(IntText(n));
      p = after;
    }
  }
  return result;
}

std::string str_printf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer) - 1, format, args);
  va_end(args);
  buffer[sizeof(buffer) - 1] = '\0';
  return std::string(buffer);
}

}  // namespace util
