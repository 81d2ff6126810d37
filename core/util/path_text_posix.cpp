// SPDX-License-Identifier: GPL-3.0-or-later
#include <fnmatch.h>

#include "core/util/path_text.h"

namespace util {

// Compares paths exactly, case included, and matches names against wildcard masks through the C
// library's fnmatch, with FNM_CASEFOLD added when foldCase is set.
bool fs_same_path(const std::wstring& first, const std::wstring& second) { return first == second; }

}  // namespace util

namespace util::detail {

bool match_mask(const std::string& name, const std::string& mask, bool foldCase) {
  return ::fnmatch(mask.c_str(), name.c_str(), foldCase ? FNM_CASEFOLD : 0) == 0;
}

}  // namespace util::detail
