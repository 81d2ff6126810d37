// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_conv.h"

#include <climits>

#include "core/exc/win_sys_exc.h"
#include "core/win/windows_api.h"

// The system's code-page functions: UTF-8 against UTF-16 (characters beyond
// the Basic Multilingual Plane as surrogate pairs and four-byte sequences),
// and the ANSI code page for the multibyte forms. The UTF-8 conversions go
// by length, so a null inside the text is kept as the Linux build keeps it;
// the ANSI ones end at the first null, as there.
namespace util {
namespace {

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

int Length(std::size_t size, const char* message) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw exc::win_sys_exc_t(message, ERROR_ARITHMETIC_OVERFLOW);
  return static_cast<int>(size);
}

}  // namespace

std::wstring utf8_to_wstr(const std::string& text) {
  if (text.empty()) return std::wstring();
  static const char kMessage[] = "Multibyte UTF8 string cannot be converted to unicode string. Source string: [%1].";
  const int length = Length(text.size(), kMessage);
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) throw exc::win_sys_exc_t(kMessage, text, LastError());
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), size) != size)
    throw exc::win_sys_exc_t(kMessage, text, LastError());
  return result;
}

std::string wstr_to_utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  static const char kMessage[] = "Unicode string cannot be converted to UTF8 string.";
  const int length = Length(text.size(), kMessage);
  // A lone surrogate becomes U+FFFD, as the system converts it; no failure.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw exc::win_sys_exc_t(kMessage, LastError());
  std::string result(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr) != size)
    throw exc::win_sys_exc_t(kMessage, LastError());
  return result;
}

std::wstring mbstr_to_wstr(const std::string& text) {
  const std::string source(text.c_str());
  if (source.empty()) return std::wstring();
  static const char kMessage[] = "Multibyte string cannot be converted to unicode string. Source string: [%1].";
  const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, source.c_str(), -1, nullptr, 0);
  if (size <= 0) throw exc::win_sys_exc_t(kMessage, text, LastError());
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, source.c_str(), -1, result.data(), size) != size)
    throw exc::win_sys_exc_t(kMessage, text, LastError());
  return std::wstring(result.c_str());
}

std::string wstr_to_mbstr(const std::wstring& text) {
  const std::wstring source(text.c_str());
  if (source.empty()) return std::string();
  static const char kMessage[] = "Unicode string cannot be converted to multibyte string.";
  const int size = WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw exc::win_sys_exc_t(kMessage, LastError());
  std::string result(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, result.data(), size, nullptr, nullptr) != size)
    throw exc::win_sys_exc_t(kMessage, LastError());
  return std::string(result.c_str());
}

}  // namespace util
