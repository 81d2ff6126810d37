/*
 * Creates, tests, removes and renames file-system objects by path. The parent form cuts off the
 * last component and passes the rest to the folder form, which either hands over to the
 * private-folder helper or calls mkdir level by level. System call failures here become
 * errno_exc_t, except in the existence test, which answers false; errno is saved first because
 * building the message could change it.
 */
#include "core/posix/fs_basic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/posix/errno_exc.h"
#include "core/posix/temp_folder.h"

namespace posix {

void create_parent_folders(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  create_folders(path.substr(0, slash));
}

void create_folders(const std::string& folder) {
  if (is_in_temp_folder(folder) || folder + "/" == get_temp_folder()) {
    create_private_folders(folder);
    return;
  }
  // Starting at 1 skips a leading slash: "/a/b" makes "/a" at 2 and "/a/b" at 4. EEXIST is
  // accepted, so levels already there, or made by another process meanwhile, do no harm.
  for (std::string::size_type at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      const int error = errno;
      throw errno_exc_t("Failed to create directory '" + part + "'", error);
    }
  }
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

void remove_path(const std::string& path) {
  if (std::remove(path.c_str()) != 0) {
    const int error = errno;
    throw errno_exc_t("Failed to remove '" + path + "'", error);
  }
}

void rename_path(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    throw errno_exc_t("Failed to rename '" + from + "' to '" + to + "'", error);
  }
}

}  // namespace posix
