// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "core/posix/errno_exc.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_dirs_platform.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"

namespace util {
namespace dirs_platform {

void make_level(const std::wstring& path) {
  const std::string level = wstr_to_utf8(path);
  if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    throw posix::errno_exc_t("Failed to create directory '" + level + "'", error);
  }
}

bool exists(const std::wstring& path) { return fs_exists(path); }

// Made absolute from the program's own conversion of the wide path: the
// process locale, "C" unless someone set one, cannot carry non-ASCII names.
std::filesystem::path absolute_path(const std::wstring& path) {
  return std::filesystem::absolute(fs_path_from_wstr(path));
}

}  // namespace dirs_platform

void addFilesFromDir(const std::wstring&, std::vector<file_info_t>&) {
  throw std::logic_error("linux addFilesFromDir not implemented");
}

}  // namespace util
