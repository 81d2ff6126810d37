// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flr_paths.h"

#include "core/util/path_text.h"

namespace fslib::flrpath {

// On Linux only a slash divides the parts of a path, so a backslash stays an ordinary character of
// a file name.
bool IsSeparator(wchar_t c) { return c == L'/'; }
wchar_t AddedSeparator() { return L'/'; }
std::vector<std::wstring> SplitParts(const std::wstring& path) { return util::fs_split_path_components(path); }
std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of('/'); }

}  // namespace fslib::flrpath
