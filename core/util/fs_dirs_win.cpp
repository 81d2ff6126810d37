// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include "core/exc/win_sys_exc.h"
#include "core/util/fs_dirs_platform.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace util::dirs_platform {

// Creates single folder levels, tests for objects and makes paths absolute through Windows calls.
// The three functions share no state, and a creation that fails with nothing at the path throws
// with the system's error code.
void make_level(const std::wstring& level) {
  if (CreateDirectoryW(level.c_str(), nullptr)) return;
  // Read at once, because the attribute query below may overwrite the thread's last error.
  const DWORD error = GetLastError();
  // A drive's root refuses creation with access denied rather than "exists":
  // whatever stands there already is accepted.
  if (error == ERROR_ALREADY_EXISTS || GetFileAttributesW(level.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  throw exc::win_sys_exc_t("Failed to create directory '" + wstr_to_utf8(level) + "'",
                           static_cast<std::int32_t>(error));
}

bool exists(const std::wstring& path) { return std::filesystem::exists(fs_path_from_wstr(path)); }

std::filesystem::path absolute_path(const std::wstring& path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // "\\srv\share" and "//srv/share" both return here unchanged, while "\a" has a single leading
  // separator and goes on to absolute().
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return fs_path_from_wstr(path);
  return std::filesystem::absolute(fs_path_from_wstr(path));
}

}  // namespace util::dirs_platform
