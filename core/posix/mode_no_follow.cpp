// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/mode_no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/posix/errno_exc.h"

namespace posix {

bool set_mode_no_follow(const std::string& path, std::uint32_t mode, const std::string& context) {
  if (fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0) return true;
  const int error = errno;
  // The C library refuses a mode change on a link itself with "not supported".
  if (error == EOPNOTSUPP || error == ENOTSUP) {
    struct stat64 info {};
    if (lstat64(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
  }
  throw errno_exc_t(context, path, error);
}

}  // namespace posix
