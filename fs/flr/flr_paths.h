// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The separators of file-level-restore paths in each build: "/" alone in
// the Linux build; in the Windows build "/" and "\" both separate, and "\"
// is the one added between parts.
namespace fslib::flrpath {

bool IsSeparator(wchar_t c);
wchar_t AddedSeparator();
// The non-empty parts between separators.
std::vector<std::wstring> SplitParts(const std::wstring& path);
// The position of the last separator, npos when there is none.
std::string::size_type LastSeparator(const std::string& path);

}  // namespace fslib::flrpath
