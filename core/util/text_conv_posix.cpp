// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_conv.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "core/exc/exceptions.h"

namespace util {
namespace {

bool IsUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::string CutAtNull(const std::string& text) { return std::string(text.c_str()); }
std::wstring CutAtNull(const std::wstring& text) { return std::wstring(text.c_str()); }

}  // namespace

std::wstring utf8_to_wstr(const std::string& text) {
  if (text.empty()) return std::wstring();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++count) {
    const unsigned char b = p[i];
    std::size_t length;
    if (b < 0x80)
      length = 1;
    else if (b >= 0xC0 && b <= 0xDF)
      length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      length = 3;
    else
      length = 0;
    bool valid = length != 0 && n - i >= length;
    for (std::size_t k = 1; valid && k < length; ++k) valid = IsUtf8Continuation(p[i + k]);
    if (!valid)
      throw exc::runtime_exc_t("Multibyte UTF8 string cannot be converted to unicode string. Source string: [%1].",
                               text);
    i += length;
  }
  std::wstring result(count, L'\0');
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++out) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      result[out] = b;
      i += 1;
    } else if (b <= 0xDF) {
      result[out] = static_cast<wchar_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    } else {
      result[out] = static_cast<wchar_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
      i += 3;
    }
  }
  return result;
}

std::string wstr_to_utf8(const std::wstring& text) {
  std::size_t size = 0;
  for (wchar_t c : text) {
    const std::uint32_t v = static_cast<std::uint32_t>(c) & 0xFFFF;
    size += v < 0x80 ? 1 : v < 0x800 ? 2 : 3;
  }
  std::string result(size, '\0');
  std::size_t out = 0;
  for (wchar_t c : text) {
    const std::uint32_t v = static_cast<std::uint32_t>(c) & 0xFFFF;
    if (v < 0x80) {
      result[out++] = static_cast<char>(v);
    } else if (v < 0x800) {
      result[out++] = static_cast<char>(0xC0 | (v >> 6));
      result[out++] = static_cast<char>(0x80 | (v & 0x3F));
    } else {
      result[out++] = static_cast<char>(0xE0 | (v >> 12));
      result[out++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      result[out++] = static_cast<char>(0x80 | (v & 0x3F));
    }
  }
  return result;
}

std::wstring mbstr_to_wstr(const std::string& text) {
  const std::string source = CutAtNull(text);
  if (source.empty()) return std::wstring();
  std::size_t size = std::mbstowcs(nullptr, source.c_str(), 0);
  if (size == 0 || size == static_cast<std::size_t>(-1)) {
    throw exc::runtime_exc_t(
        "Multibyte string cannot be converted to unicode string. Failed to get buffer size. Source string: [%1].",
        text);
  }
  std::vector<wchar_t> buffer(size + 1, L'\0');
  std::size_t converted = std::mbstowcs(buffer.data(), source.c_str(), size + 1);
  if (converted == 0 || converted == static_cast<std::size_t>(-1)) {
    throw exc::runtime_exc_t("Multibyte string cannot be converted to unicode string. Source string: [%1].", text);
  }
  return std::wstring(buffer.data());
}

std::string wstr_to_mbstr(const std::wstring& text) {
  const std::wstring source = CutAtNull(text);
  if (source.empty()) return std::string();
  std::size_t size = std::wcstombs(nullptr, source.c_str(), 0);
  if (size == 0 || size == static_cast<std::size_t>(-1)) {
    throw exc::runtime_exc_t("Unicode string cannot be converted to multibyte string. Failed to get buffer size. ");
  }
  std::vector<char> buffer(size + 1, '\0');
  std::size_t converted = std::wcstombs(buffer.data(), source.c_str(), size + 1);
  if (converted == 0 || converted == static_cast<std::size_t>(-1)) {
    throw exc::runtime_exc_t("Unicode string cannot be converted to multibyte string.");
  }
  return std::string(buffer.data());
}

}  // namespace util
