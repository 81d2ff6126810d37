// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/consolidated_vhd_disk.h"

#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/browsers/mapping_browser.h"
#include "disks/vhd/vhd_disk.h"
#include "logging/options/options.h"

namespace disklib {

std::shared_ptr<std::pair<std::wstring, std::wstring>> ParseConsolidatedVhdPath(const std::wstring& path) {
  static const std::wstring kPrefix = L"consolidatedVhd://";
  if (path.size() < kPrefix.size() || !util::str_is_equal_no_case(path.substr(0, kPrefix.size()), kPrefix))
    return nullptr;
  auto parts = std::make_shared<std::pair<std::wstring, std::wstring>>();
  util::fs_split_last_w(path.substr(kPrefix.size()), parts->first, parts->second);
  return parts;
}

std::shared_ptr<vhd::CVhdDisk> OpenConsolidatedVhdDisk(const std::string& path, bool readOnly) {
  const bool async = CAgentOptions::Instance().IsVhdDiskPreRead();
  if (const auto spec = filesys::ParseMappingBrowserFileSpec(path)) {
    // The last record decides what is opened: the folder of its shadow goes to the host browser,
    // while the disk is given the record's path and reaches it through the mapping browser.
    const auto& last = spec->records.back();
    std::wstring folder;
    std::wstring name;
    util::fs_split_last_w(last->shadow, folder, name);
    auto host = std::make_shared<filesys::host_file_browser_with_reopen_t>(readOnly, async, false, folder);
    auto browser = std::make_shared<filesys::mapping_browser_t>(host, spec);
    return std::make_shared<vhd::CVhdDisk>(browser, last->path, spec->GetAutoRecoveryNames());
  }
  const std::wstring wide = util::utf8_to_wstr(path);
  std::wstring folder;
  // For a plain path the whole text stays the disk path, and the split below only supplies the
  // folder.
  std::wstring diskPath = wide;
  if (const auto parts = ParseConsolidatedVhdPath(wide)) {
    folder = parts->first;
    // Joined again from its two parts so that the prefix does not end up in the disk path.
    diskPath = util::fs_join_path(parts->first, parts->second, std::wstring(1, util::kHostPathSeparatorW));
  } else {
    std::wstring name;
    util::fs_split_last_w(wide, folder, name);
  }
  auto host = std::make_shared<filesys::host_file_browser_with_reopen_t>(readOnly, async, false, folder);
  return std::make_shared<vhd::CVhdDisk>(host, diskPath);
}

}  // namespace disklib
