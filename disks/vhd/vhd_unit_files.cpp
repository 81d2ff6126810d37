// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_unit_files.h"

#include "core/util/path_text.h"

namespace disklib::vhd::detail {

// Builds the names of a unit's files and splits its path at the last dot or separator. With the
// stem "disk.", index 0 gives "disk.vhd", 7 gives "disk.v07" and 12 gives "disk.v12".
std::wstring ExtentFileName(const std::wstring& stemWithDot, std::uint32_t index) {
  if (index == 0) return stemWithDot + L"vhd";
  return stemWithDot + (index <= 9 ? L"v0" : L"v") + std::to_wstring(index);
}

bool CutAtLastDot(const std::wstring& path, std::wstring& stemWithDot) {
  const auto dot = path.rfind(L'.');
  // The output stem keeps its old value here.
  if (dot == std::wstring::npos) return false;
  stemWithDot = path.substr(0, dot + 1);
  return true;
}

std::wstring UnitName(const std::wstring& path) {
  const auto at = util::fs_find_last_separator(path);
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace disklib::vhd::detail
