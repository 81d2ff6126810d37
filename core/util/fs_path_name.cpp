// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_path_name.h"

#include <type_traits>

#include "core/util/text_conv.h"

namespace util {
namespace {

using native_t = std::filesystem::path::string_type;

// Templates, so that only the branch of this build's native form is compiled.
template <class Native>
Native FromWide(const std::wstring& text) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return text;
  } else {
    return wstr_to_utf8(text);
  }
}

template <class Native>
Native FromUtf8(const std::string& text) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return utf8_to_wstr(text);
  } else {
    return text;
  }
}

template <class Native>
std::wstring ToWide(const Native& text) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return text;
  } else {
    return utf8_to_wstr(text);
  }
}

template <class Native>
std::string ToUtf8(const Native& text) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return wstr_to_utf8(text);
  } else {
    return text;
  }
}

}  // namespace

std::filesystem::path fs_path_from_wstr(const std::wstring& path) { return FromWide<native_t>(path); }

std::filesystem::path fs_path_from_utf8(const std::string& path) { return FromUtf8<native_t>(path); }

std::wstring fs_path_to_wstr(const std::filesystem::path& path) { return ToWide(path.native()); }

std::string fs_path_to_utf8(const std::filesystem::path& path) { return ToUtf8(path.native()); }

std::wstring fs_get_file_name_w(const std::filesystem::path& path) { return fs_path_to_wstr(path.filename()); }

}  // namespace util
