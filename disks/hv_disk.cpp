// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hv_disk.h"

#include "core/util/path_text.h"

namespace disklib {

std::wstring ParentPathBesideChild(const std::wstring& childPath, const std::wstring& parentPath) {
  // "C:name" is relative to the drive's folder, not a bare name; a colon elsewhere is a
  // character of the name on Linux.
  const bool drive =
      parentPath.size() >= 2 && parentPath[1] == L':' &&
      ((parentPath[0] >= L'A' && parentPath[0] <= L'Z') || (parentPath[0] >= L'a' && parentPath[0] <= L'z'));
  const bool bare = !parentPath.empty() && !drive && parentPath.find_first_of(L"/\\") == std::wstring::npos;
  if (!bare) return parentPath;
  const auto separator = util::fs_find_last_separator(childPath);
  if (separator == std::wstring::npos) return parentPath;
  // A child in the root folder keeps its root.
  return ResolveRelativeParentLocator(childPath.substr(0, separator == 0 ? 1 : separator), parentPath);
}

}  // namespace disklib
