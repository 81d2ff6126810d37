// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/backup_file_open.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/util/text_conv.h"

namespace {

// The C run-time's errno, so that the texts are the Linux program's.
int OpenError(const std::string& path) {
  const std::wstring wide = util::utf8_to_wstr(path);
  struct _stat64 info {};
  if (_wstat64(wide.c_str(), &info) != 0) return errno;
  if ((info.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return errno;
  _close(fd);
  return 0;
}

}  // namespace

std::string BackupFileOpenFailure(const std::string& path) {
  const int error = OpenError(path);
  return error == 0 ? std::string() : std::string(std::strerror(error));
}
