// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/log_settings.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/win_reg_key.h"

namespace win {

bool GetLogDirectory(std::wstring& folder, const std::wstring& keyPath) {
  try {
    const std::shared_ptr<win_reg_key_t> key = TryOpenLocalMachineKey(keyPath, kKeyRead64);
    if (!key) return false;
    std::wstring value;
    if (!key->TryGetString(L"LogDirectory", value)) return false;
    folder = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadLogLimits(std::uint64_t& maxSize, std::uint32_t& maxCount, const std::wstring& keyPath) {
  try {
    const std::shared_ptr<win_reg_key_t> key = TryOpenLocalMachineKey(keyPath, kKeyRead64);
    if (!key) return false;
    const std::optional<reg_value_t> size = key->QueryValue(L"AgentMaxLogSize");
    if (!size || (size->type != kRegDword && size->type != kRegQword)) return false;
    maxSize = size->type == kRegDword ? static_cast<std::uint32_t>(size->number) : size->number;
    const std::optional<reg_value_t> count = key->QueryValue(L"AgentMaxLogCount");
    if (!count || count->type != kRegDword) return false;
    maxCount = static_cast<std::uint32_t>(count->number);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::wstring GetDefaultLogFolder() { return util::filesys::GetAllUsersProfile() + L"\\Kolva\\Backup\\"; }

std::string GetLogFilePath(const std::string& name) {
  std::wstring folder;
  if (!GetLogDirectory(folder)) folder = GetDefaultLogFolder();
  return util::wstr_to_utf8(util::fs_join_path(folder, util::utf8_to_wstr(name), L"\\"));
}

bool RedirectLogPath(const std::string& path, std::string& redirected) {
  std::wstring configured;
  if (!GetLogDirectory(configured)) return false;
  return RedirectLogPath(path, configured, redirected);
}

bool RedirectLogPath(const std::string& path, const std::wstring& configured, std::string& redirected) {
  if (configured.empty()) return false;
  const std::wstring wide = util::utf8_to_wstr(path);
  if (!util::str_is_equal_no_case(wide, configured)) {
    std::vector<std::wstring> pathParts, folderParts;
    util::filesys::SplitPathComponents(wide, pathParts);
    util::filesys::SplitPathComponents(configured, folderParts);
    if (folderParts.size() > pathParts.size()) return false;
    for (std::size_t i = 0; i < folderParts.size(); ++i) {
      if (!util::str_is_equal_no_case(pathParts[i], folderParts[i])) return false;
    }
  }
  redirected =
      util::wstr_to_utf8(util::fs_join_path(GetDefaultLogFolder(), util::filesys::GetLastComponent(wide), L"\\"));
  return true;
}

}  // namespace win
