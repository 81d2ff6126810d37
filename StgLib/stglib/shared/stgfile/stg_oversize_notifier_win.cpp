// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"

#include "core/util/path_text.h"
#include "core/util/str_t.h"
#include "core/win/os_facts.h"
#include "core/win/volume_info.h"

namespace stglib::shared {

namespace {
// Windows 8 and Server 2012: from there NTFS takes files past 16 TB.
constexpr std::uint32_t kLargeNtfsFilesVersion = 620;
}  // namespace

bool IsOversizeReported(const std::string& effectivePath) {
  if (util::fs_is_unc_path(effectivePath)) return true;
  const std::wstring root = win::GetVolumeMountPoint(util::str_t(effectivePath).wstr());
  return win::GetFileSystemName(root) == L"NTFS" && win::GetOsVersionNumber() < kLargeNtfsFilesVersion;
}

}  // namespace stglib::shared
