// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/backup_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/posix/errno_exc.h"

namespace {

int OpenError(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  // Not blocking: a FIFO would wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace

std::string BackupFileOpenFailure(const std::string& path) {
  const int error = OpenError(path);
  return error == 0 ? std::string() : posix::errno_to_str(error);
}
