// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's share of PathUtils: exists and rename.
#include "core/posix/path_utils.h"

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/security/files_access.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/windows_api.h"

namespace {

void RequirePath(const std::string& path) {
  if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
}

}  // namespace

bool PathUtils::exists(const std::string& path) {
  try {
    RequirePath(path);
    security::CheckFilesAccess(path);
    if (GetFileAttributesW(util::filesys::FixPath(util::utf8_to_wstr(path)).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw exc::win_sys_exc_t("Failed to get file system object info: [%1].", path, static_cast<std::int32_t>(error));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Checking for the existence of the path [%1] failed.", path, e);
  }
}

void PathUtils::rename(const std::string& from, const std::string& to) {
  if (from == to) return;
  if (!exists(from)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Source path is not exist.", from, to);
  }
  if (exists(to)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Target path currently exist.", from, to);
  }
  security::CheckFilesAccess(from);
  security::CheckFilesAccess(to);
  if (!MoveFileExW(util::filesys::FixPath(util::utf8_to_wstr(from)).c_str(),
                   util::filesys::FixPath(util::utf8_to_wstr(to)).c_str(),
                   MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) {
    throw exc::win_sys_exc_t("Failed to rename file from [%1] to [%2].", from, to,
                             static_cast<std::int32_t>(GetLastError()));
  }
}
