// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_conv.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"

namespace util {
namespace {

std::string UpToNull(const std::string& text) { return std::string(text.c_str()); }
std::wstring UpToNull(const std::wstring& text) { return std::wstring(text.c_str()); }

}  // namespace

std::wstring utf8_to_wstr_safe(const std::string& text) {
  try {
    return utf8_to_wstr(text);
  } catch (const std::exception&) {
    std::wstring raw = L"UTF8 -> UTF16 failed. Raw: ";
    for (unsigned char b : text) {
      raw += static_cast<wchar_t>(0x30 + (b >> 4));
      raw += static_cast<wchar_t>(0x30 + (b & 0x0F));
    }
    return raw;
  }
}

std::string wstr_to_utf8_safe(const std::wstring& text) {
  try {
    return wstr_to_utf8(text);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::wstring ansi_to_wstr_safe(const std::string& text) {
  try {
    return mbstr_to_wstr(text);
  } catch (const std::exception&) {
    return L"ANSI -> UNICODE failed.";
  }
}

std::string wstr_to_mbstr_safe(const std::wstring& text) {
  try {
    return wstr_to_mbstr(text);
  } catch (const std::exception&) {
    return "UNICODE->ANSI failed";
  }
}

std::string ansi_to_utf8(const std::string& text) { return wstr_to_utf8(mbstr_to_wstr(text)); }

std::string ansi_to_utf8_safe(const std::string& text) {
  try {
    return ansi_to_utf8(text);
  } catch (const std::exception&) {
    return text;
  }
}

std::string set_locale_from_environment() {
  const char* answer = std::setlocale(LC_ALL, "");
  return answer ? answer : "";
}

namespace {

const char kUnsignedMessage[] = "Cannot convert string value to unsigned integer. Given string: [%1].";
const char kSignedMessage[] = "Cannot convert string value to signed integer. Given string: [%1].";

}  // namespace

std::uint64_t str_to_ulong(const std::string& text, int base) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // long long: the Windows build's long has 32 bits and would saturate.
  const unsigned long long value = std::strtoull(begin, &end, base);
  if (end == begin) throw exc::runtime_exc_t(kUnsignedMessage, text);
  return value;
}

std::uint64_t str_to_ulong(const std::string& text) { return str_to_ulong(text, 10); }

std::uint32_t str_to_ulong(const std::wstring& text) {
  return static_cast<std::uint32_t>(str_to_ulong(wstr_to_utf8(text), 10));
}

std::int64_t str_to_long(const std::string& text, int base) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const long long value = std::strtoll(begin, &end, base);
  if (end == begin) throw exc::runtime_exc_t(kSignedMessage, text);
  return value;
}

std::int64_t str_to_int(const std::string& text) { return str_to_long(text, 10); }

std::int64_t str_to_int(const std::wstring& text) { return str_to_long(wstr_to_mbstr(text), 10); }

std::int64_t str_to_int64(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin) throw exc::runtime_exc_t(kSignedMessage, text);
  return value;
}

namespace {

template <class Extracted>
Extracted Extract(const std::string& text) {
  std::istringstream stream(text);
  Extracted value{};
  stream >> value;
  return value;
}

}  // namespace

template <class T>
T str_to_num(const std::string& text) {
  if constexpr (std::is_same_v<T, double>) {
    return Extract<double>(text);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return Extract<unsigned int>(text);
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long> ||
                       (std::is_same_v<T, long> && sizeof(long) == 8)) {
    // 64 bits in both builds: the Windows build's long has 32.
    return static_cast<T>(Extract<long long>(text));
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long> ||
                       (std::is_same_v<T, unsigned long> && sizeof(unsigned long) == 8)) {
    return static_cast<T>(Extract<unsigned long long>(text));
  } else if constexpr (std::is_same_v<T, unsigned long>) {
    return static_cast<T>(Extract<unsigned long>(text));
  } else {
    static_assert(sizeof(T) <= sizeof(int), "unsupported target type");
    return static_cast<T>(Extract<int>(text));
  }
}

template <class T>
T str_to_num(const std::wstring& text) {
  return str_to_num<T>(wstr_to_utf8(text));
}

#define EXTRACT_STR_TO_NUM(T)                   \
  template T str_to_num<T>(const std::string&); \
  template T str_to_num<T>(const std::wstring&);
EXTRACT_STR_TO_NUM(std::int8_t)
EXTRACT_STR_TO_NUM(std::uint8_t)
EXTRACT_STR_TO_NUM(std::int16_t)
EXTRACT_STR_TO_NUM(std::uint16_t)
EXTRACT_STR_TO_NUM(int)
EXTRACT_STR_TO_NUM(std::uint32_t)
EXTRACT_STR_TO_NUM(long)
EXTRACT_STR_TO_NUM(unsigned long)
EXTRACT_STR_TO_NUM(long long)
EXTRACT_STR_TO_NUM(unsigned long long)
#undef EXTRACT_STR_TO_NUM
template double str_to_num<double>(const std::string&);

bool str_to_bool(const std::string& text) {
  const std::string value = UpToNull(text);
  if (str_is_equal_no_case(value, "true")) return true;
  if (str_is_equal_no_case(value, "false") || value == "0") return false;
  return true;
}

bool str_to_bool(const std::wstring& text) {
  const std::wstring value = UpToNull(text);
  if (str_is_equal_no_case(value, std::wstring(L"true"))) return true;
  if (str_is_equal_no_case(value, std::wstring(L"false")) || value == L"0") return false;
  return true;
}

std::uint8_t hex_char_to_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw exc::runtime_exc_t("Cannot convert letter '%1' to digit.", std::string(1, c));
}

template <class T>
T hex_str_to_num(const std::string& text) {
  using U = std::make_unsigned_t<T>;
  constexpr int kBits = sizeof(T) * 8;
  if (text.empty()) {
    throw exc::runtime_exc_t(
        std::string("Failed to convert {string} to numeric type: Incorrect parameter <value: {empty}>"));
  }
  U accumulator = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) {
      throw exc::runtime_exc_t(std::string("Failed to convert hex-char '") + c + "' ('\\" +
                               util::to_str(static_cast<unsigned>(static_cast<unsigned char>(c))) + "') to number");
    }
    accumulator = static_cast<U>(accumulator | hex_char_to_digit(c));
    if (i + 1 == text.size()) break;
    // Refuse a shift that would lose bits (signed: that would change the sign).
    const U topBits = static_cast<U>(accumulator >> (kBits - (std::is_signed_v<T> ? 5 : 4)));
    if (topBits != 0)
      throw exc::runtime_exc_t(std::string("Failed to convert {string} to numeric type: Too huge value"));
    accumulator = static_cast<U>(accumulator << 4);
  }
  return static_cast<T>(accumulator);
}

template <class T>
T hex_str_to_num(const std::wstring& text) {
  return hex_str_to_num<T>(wstr_to_utf8(text));
}

#define EXTRACT_HEX_STR_TO_NUM(T)                   \
  template T hex_str_to_num<T>(const std::string&); \
  template T hex_str_to_num<T>(const std::wstring&);
EXTRACT_HEX_STR_TO_NUM(std::int8_t)
EXTRACT_HEX_STR_TO_NUM(std::uint8_t)
EXTRACT_HEX_STR_TO_NUM(std::int16_t)
EXTRACT_HEX_STR_TO_NUM(std::uint16_t)
EXTRACT_HEX_STR_TO_NUM(std::int32_t)
EXTRACT_HEX_STR_TO_NUM(std::uint32_t)
EXTRACT_HEX_STR_TO_NUM(long)
EXTRACT_HEX_STR_TO_NUM(unsigned long)
EXTRACT_HEX_STR_TO_NUM(long long)
EXTRACT_HEX_STR_TO_NUM(unsigned long long)
#undef EXTRACT_HEX_STR_TO_NUM

bool is_hex_wstr(const std::wstring& text) {
  static const std::set<wchar_t> kHex = [] {
    const std::wstring digits = L"0123456789ABCDEFabcdef";
    return std::set<wchar_t>(digits.begin(), digits.end());
  }();
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (kHex.count(c) == 0) return false;
  }
  return true;
}

}  // namespace util
