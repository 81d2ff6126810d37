// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hv_disk.h"

#include "core/util/path_text.h"

namespace disklib {

// Resolves a relative parent locator against the child's folder on Windows, joining with a
// backslash.
std::wstring ResolveRelativeParentLocator(const std::wstring& childFolder, const std::wstring& relative) {
  return util::fs_resolve_relative_path(childFolder, relative, L"\\");
}

}  // namespace disklib
