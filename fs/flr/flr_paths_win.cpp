// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flr_paths.h"

namespace fslib::flrpath {

// On Windows a slash and a backslash both divide the parts of a path, and a backslash joins them.
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }
wchar_t AddedSeparator() { return L'\\'; }

std::vector<std::wstring> SplitParts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (const wchar_t c : path) {
    if (!IsSeparator(c)) {
      part += c;
      continue;
    }
    // Leading and doubled separators add no empty part: /a//b gives a and b.
    if (!part.empty()) parts.push_back(part);
    part.clear();
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace fslib::flrpath
