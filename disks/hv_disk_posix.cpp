// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hv_disk.h"

#include <algorithm>

#include "core/util/path_text.h"

namespace disklib {

std::wstring ResolveRelativeParentLocator(const std::wstring& childFolder, const std::wstring& relative) {
  std::wstring slashed = relative;
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  std::wstring base = childFolder;
  // A folder written the Windows way (a path a shadow specification maps)
  // keeps its backslashes.
  const bool windowsStyle = base.find(L'/') == std::wstring::npos && base.find(L'\\') != std::wstring::npos;
  std::replace(base.begin(), base.end(), L'\\', L'/');
  std::wstring resolved = util::fs_resolve_relative_path(base, slashed, L"/");
  if (!base.empty() && base.front() == L'/') resolved = L"/" + resolved;
  if (windowsStyle) std::replace(resolved.begin(), resolved.end(), L'/', L'\\');
  return resolved;
}

}  // namespace disklib
