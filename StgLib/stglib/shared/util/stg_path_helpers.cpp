// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/stg_path_helpers.h"

#include "core/util/str_helpers.h"

namespace stglib::shared {

// Cuts storage paths into component lists, joins them again and compares them. The comparisons
// work on the lists, so which separator a text used no longer matters to them. Splitting off the
// last name and putting it back work on the plain text instead.
split_path_t SplitStgPath(const std::string& text) {
  split_path_t components;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsPathSeparator(text[end])) ++end;
    components.push_back(text.substr(start, end - start));
    // Steps over the separator; after the last component this is size + 1, which also ends the
    // loop.
    start = end + 1;
  }
  std::size_t leading = 0;
  while (leading < components.size() && components[leading].empty()) ++leading;
  // "/a//b" was cut into "", "a", "", "b" and loses only the first; a text of separators alone
  // ends as an empty list.
  components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(leading));
  return components;
}

std::string JoinStgPath(const split_path_t& components) { return util::str_join(components, "/"); }

bool StgPathLess(const split_path_t& a, const split_path_t& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = util::str_compare_no_case(a[i], b[i]);
    // The first unequal component decides before the lengths count: a/z is less than b.
    if (order != 0) return order < 0;
  }
  return a.size() < b.size();
}

bool StgPathEquals(const split_path_t& a, const split_path_t& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!util::str_is_equal_no_case(a[i], b[i])) return false;
  }
  return true;
}

bool StgPathDiffers(const split_path_t& a, const split_path_t& b) { return !StgPathEquals(a, b); }

bool StgPathStartsWith(const split_path_t& path, const split_path_t& prefix) {
  // Keeps path[i] in range below.
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!util::str_is_equal_no_case(path[i], prefix[i])) return false;
  }
  return true;
}

bool IsParentDirName(const std::string& component) { return component == ".."; }

bool IsCurrentDirName(const std::string& component) { return component == "."; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// path must not be the same string as folder, which is overwritten before name is taken from path.
void SplitFolderAndName(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) {
    folder.clear();
    name = path;
  } else if (last == 0) {
    // Keeps the root apart from no folder: "/x" gives "/" and "x", plain "x" an empty folder.
    folder.assign(1, '/');
    name = path.substr(1);
  } else {
    folder = path.substr(0, last);
    name = path.substr(last + 1);
  }
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // The root folder "/" and "x" give "/x", not "//x".
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace stglib::shared
