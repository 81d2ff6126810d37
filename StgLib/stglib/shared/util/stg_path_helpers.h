// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace stglib::shared {

// A storage-internal path taken apart: its components, compared without regard to ASCII case.
using split_path_t = std::vector<std::string>;

// Cuts at every "/" and "\". The empty text gives no component and a separator that ends the
// text gives no empty one after it; empty components at the front are dropped, others stay
// ("a//b" has an empty middle component).
split_path_t SplitStgPath(const std::string& text);
// Joined with "/", no separator at either end.
std::string JoinStgPath(const split_path_t& components);

// Component by component, case-insensitive; a shorter list that runs out first is less.
bool StgPathLess(const split_path_t& a, const split_path_t& b);
bool StgPathEquals(const split_path_t& a, const split_path_t& b);
bool StgPathDiffers(const split_path_t& a, const split_path_t& b);
// An empty prefix is a prefix of every path.
bool StgPathStartsWith(const split_path_t& path, const split_path_t& prefix);

bool IsParentDirName(const std::string& component);
bool IsCurrentDirName(const std::string& component);
bool IsPathSeparator(char c);

// At the last "/" or "\": none gives an empty folder, position 0 the folder "/".
void SplitFolderAndName(const std::string& path, std::string& folder, std::string& name);
// Only "/" counts as a folder's trailing separator: "a\" and "x" give "a\/x".
std::string JoinFolderAndName(const std::string& folder, const std::string& name);

// Orders maps keyed by split paths.
struct stg_path_less_t {
  bool operator()(const split_path_t& a, const split_path_t& b) const { return StgPathLess(a, b); }
};

}  // namespace stglib::shared
