// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/path_text.h"

#include <cstring>

#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

// An ASCII literal in either character width.
template <class S>
S Lit(const char* text) {
  return S(text, text + std::strlen(text));
}

template <class S>
bool IsSep(typename S::value_type c) {
  return c == '/' || c == '\\';
}

template <class S>
typename S::size_type FindLastSeparator(const S& path) {
  return path.find_last_of(Lit<S>("/\\"));
}

template <class S>
void SplitPath(const S& path, S& folder, S& name) {
  const auto slash = path.rfind('/');
  if (slash == S::npos) {
    folder.clear();
    name = path;
    return;
  }
  folder = path.substr(0, slash);
  name = path.substr(slash + 1);
}

template <class S>
S GetNamePart(const S& path) {
  const auto sep = FindLastSeparator(path);
  return sep == S::npos ? S() : path.substr(sep + 1);
}

template <class S>
std::vector<S> SplitComponents(const S& path) {
  std::vector<S> parts;
  typename S::size_type begin = 0;
  while (begin <= path.size()) {
    auto end = path.find('/', begin);
    if (end == S::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

template <class S>
S JoinPath(const S& folder, const S& name, const S& separator) {
  if (folder.empty()) return name;
  if (IsSep<S>(folder.back()) || fs_find_first_separator(name) == 0) return folder + name;
  return folder + separator + name;
}

template <class S>
S PathJoinWith(const S& first, const S& second, typename S::value_type separator) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  S result = first;
  if (first.back() != separator) result.push_back(separator);
  return result + second;
}

template <class S>
S ChangeExtension(const S& path, const S& extension) {
  S ending;
  if (!extension.empty()) ending = extension.front() == '.' ? extension : Lit<S>(".") + extension;
  const auto dot = path.rfind('.');
  return (dot == S::npos ? path : path.substr(0, dot)) + ending;
}

template <class S>
S ResolveRelative(const S& base, const S& relative, const S& separator) {
  S prefix;
  if (base.compare(0, 4, Lit<S>("\\\\?\\")) == 0) {
    prefix = Lit<S>("\\\\?\\");
  } else if (base.compare(0, 2, Lit<S>("\\\\")) == 0) {
    prefix = Lit<S>("\\\\");
  }
  std::vector<S> parts = SplitComponents(base.substr(prefix.size()));
  for (const S& part : SplitComponents(relative)) {
    if (part == Lit<S>(".")) continue;
    if (part == Lit<S>("..")) {
      if (parts.size() > 1) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  S result = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) result += separator;
    result += parts[i];
  }
  return result;
}

template <class S>
void ReplaceInvalid(S& text) {
  static const S kInvalid = Lit<S>("><|?*/\\:\"");
  for (auto& c : text) {
    if (kInvalid.find(c) != S::npos) c = '_';
  }
}

template <class S>
void EscapeInvalid(S& text) {
  static const S kInvalid = Lit<S>("\"*/:<>?\\|");
  static const S kEscaped = Lit<S>("^~(_-+$)!");
  for (auto& c : text) {
    const auto at = kInvalid.find(c);
    if (at != S::npos) c = kEscaped[at];
  }
}

}  // namespace

std::string fs_get_file_name(const std::string& path) {
  const auto sep = FindLastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string fs_get_folder_with_sep(const std::string& path) {
  const auto sep = FindLastSeparator(path);
  if (sep == std::string::npos) return path;
  // The "\\" of a network path is no folder separator.
  if (path.size() >= 3 && path.compare(0, 2, "\\\\") == 0 && sep < 3) return path;
  return path.substr(0, sep + 1);
}

std::string::size_type fs_find_last_separator(const std::string& path) { return FindLastSeparator(path); }
std::wstring::size_type fs_find_last_separator(const std::wstring& path) { return FindLastSeparator(path); }
std::string::size_type fs_find_last_slash(const std::string& path) { return path.rfind('/'); }
std::wstring::size_type fs_find_last_slash(const std::wstring& path) { return path.rfind(L'/'); }

std::string fs_get_separator(const std::string& path) { return path.find('\\') != std::string::npos ? "\\" : "/"; }
std::wstring fs_get_separator(const std::wstring& path) {
  return path.find(L'\\') != std::wstring::npos ? L"\\" : L"/";
}

std::string fs_get_long_path_prefix(const std::string& path) {
  for (const char* prefix : {"\\\\?\\UNC\\", "\\\\?\\", "\\\\"}) {
    if (path.compare(0, std::strlen(prefix), prefix) == 0) return prefix;
  }
  return std::string();
}

std::string::size_type fs_find_first_separator(const std::string& path, std::string::size_type start) {
  const std::string::size_type prefixEnd = fs_get_long_path_prefix(path).size();
  return path.find_first_of("/\\", start > prefixEnd ? start : prefixEnd);
}

std::string::size_type fs_find_first_separator(const std::wstring& path, std::string::size_type start) {
  return fs_find_first_separator(wstr_to_utf8(path), start);
}

bool fs_is_unc_path(const std::wstring& path) {
  if (str_is_starts_with(path, std::wstring(L"\\\\?\\UNC"))) return true;
  if (str_is_starts_with(path, std::wstring(L"\\\\?\\"))) return false;
  return str_is_starts_with(path, std::wstring(L"\\\\"));
}

// The prefixes are ASCII: testing the UTF-8 form gives the answer of the
// wide form without a conversion that could fail on the rest of the path.
bool fs_is_unc_path(const std::string& path) {
  if (str_is_starts_with(path, std::string("\\\\?\\UNC"))) return true;
  if (str_is_starts_with(path, std::string("\\\\?\\"))) return false;
  return str_is_starts_with(path, std::string("\\\\"));
}

void fs_split_path(const std::string& path, std::string& folder, std::string& name) { SplitPath(path, folder, name); }
void fs_split_path(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  SplitPath(path, folder, name);
}

void fs_split_last_w(const std::wstring& path, std::wstring& folder, std::wstring& last) {
  const std::wstring::size_type separator = fs_find_last_separator(path);
  if (separator == std::wstring::npos) {
    folder.clear();
    last = path;
    return;
  }
  folder = path.substr(0, separator);
  last = path.substr(separator + 1);
}

std::string fs_get_name_part(const std::string& path) { return GetNamePart(path); }
std::wstring fs_get_name_part(const std::wstring& path) { return GetNamePart(path); }

bool fs_has_folder_part(const std::string& path) {
  if (!path.empty() && path.front() == '.') return false;
  return path.find_first_of("/\\") != std::string::npos;
}

std::vector<std::string> fs_split_path_components(const std::string& path) { return SplitComponents(path); }
std::vector<std::wstring> fs_split_path_components(const std::wstring& path) { return SplitComponents(path); }

std::vector<std::string> fs_split_path_components_with_prefix(const std::string& path) {
  const std::string prefix = fs_get_long_path_prefix(path);
  const std::string rest = path.substr(prefix.size());
  std::vector<std::string> parts = SplitComponents(rest);
  if (!rest.empty() && rest.front() != '/') parts.front().insert(0, prefix);
  return parts;
}

std::string fs_join_path(const std::string& folder, const std::string& name, const std::string& separator) {
  return JoinPath(folder, name, separator);
}
std::wstring fs_join_path(const std::wstring& folder, const std::wstring& name, const std::wstring& separator) {
  return JoinPath(folder, name, separator);
}

std::string fs_path_combine(const std::string& folder, const std::string& name) {
  return fs_join_path(folder, name, folder.find('\\') != std::string::npos ? "\\" : "/");
}

std::wstring fs_path_combine(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (IsSep<std::wstring>(folder.back())) return folder + name;
  return folder + fs_get_separator(folder) + name;
}

std::string fs_path_join_with(const std::string& first, const std::string& second, char separator) {
  return PathJoinWith(first, second, separator);
}
std::wstring fs_path_join_with(const std::wstring& first, const std::wstring& second, wchar_t separator) {
  return PathJoinWith(first, second, separator);
}

std::string fs_path_change_extension(const std::string& path, const std::string& extension) {
  return ChangeExtension(path, extension);
}
std::wstring fs_path_change_extension(const std::wstring& path, const std::wstring& extension) {
  return ChangeExtension(path, extension);
}

std::string fs_get_extension_lower(const std::string& name) {
  std::vector<std::string> parts;
  str_split(name, ".", parts);
  return parts.empty() ? std::string() : str_to_lower(parts.back());
}

std::wstring fs_get_extension_lower(const std::wstring& name) {
  std::vector<std::wstring> parts;
  str_split(name, L".", parts);
  return parts.empty() ? std::wstring() : wstr_to_lower(parts.back());
}

std::string fs_resolve_relative_path(const std::string& base, const std::string& relative,
                                     const std::string& separator) {
  return ResolveRelative(base, relative, separator);
}
std::wstring fs_resolve_relative_path(const std::wstring& base, const std::wstring& relative,
                                      const std::wstring& separator) {
  return ResolveRelative(base, relative, separator);
}

bool fs_paths_equal_ignore_case(const std::wstring& first, const std::wstring& second) {
  const auto a = SplitComponents(first);
  const auto b = SplitComponents(second);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!str_is_equal_no_case(a[i], b[i])) return false;
  }
  return true;
}

int fs_compare_paths(const std::wstring& first, const std::wstring& second) {
  if (str_is_equal_no_case(first, second)) return fs_path_same;
  const auto a = SplitComponents(first);
  const auto b = SplitComponents(second);
  if (a.empty()) return b.empty() ? fs_path_same : fs_path_second_inside_first;
  if (b.empty()) return fs_path_first_inside_second;
  for (std::size_t i = 0;; ++i) {
    if (i == a.size()) return a.size() == b.size() ? fs_path_same : fs_path_second_inside_first;
    if (i == b.size()) return fs_path_first_inside_second;
    if (!str_is_equal_no_case(a[i], b[i])) return fs_path_unrelated;
  }
}

std::string fs_make_valid_file_name(const std::string& name) {
  std::string result(name);
  ReplaceInvalid(result);
  return result;
}
std::wstring fs_make_valid_file_name(const std::wstring& name) {
  std::wstring result(name);
  ReplaceInvalid(result);
  return result;
}
void fs_replace_invalid_chars(std::string& text) { ReplaceInvalid(text); }
void fs_replace_invalid_chars(std::wstring& text) { ReplaceInvalid(text); }
void fs_escape_invalid_chars(std::string& text) { EscapeInvalid(text); }
void fs_escape_invalid_chars(std::wstring& text) { EscapeInvalid(text); }

bool fs_has_wildcards(const std::wstring& text) { return text.find_first_of(L"?*") != std::wstring::npos; }

bool fs_match_mask(const std::string& name, const std::string& mask) {
  return detail::match_mask(name, mask, false);
}

bool fs_match_mask(const std::wstring& name, const std::wstring& mask) {
  return fs_match_mask(wstr_to_utf8(name), wstr_to_utf8(mask));
}

bool fs_mismatch_mask_ignore_case(const std::wstring& mask, const std::wstring& name) {
  return !detail::match_mask(wstr_to_utf8(name), wstr_to_utf8(mask), true);
}

bool is_ntfs_boot_sector(const byte_vector_t& bytes) {
  return bytes.size() > 10 && std::memcmp(bytes.data() + 3, "NTFS    ", 8) == 0;
}

std::uint64_t get_boot_sector_oem_id(const byte_vector_t& bytes) {
  if (bytes.size() <= 10) return 0;
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + 3, sizeof(value));
  return value;
}

}  // namespace util
