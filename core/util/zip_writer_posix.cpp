// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "core/posix/errno_exc.h"
#include "core/posix/temp_folder.h"
#include "core/util/zip_writer_platform.h"

namespace util::zip_platform {

// Opens the descriptor itself and hands it to zlib, so that close-on-exec and the flags from
// temp_open_flags apply; throw_errno turns an errno value into this build's exception.
gzFile_s* open_gz(const std::string& path, bool write, const char* mode) {
  const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | posix::temp_open_flags(path), 0666);
  if (fd < 0) return nullptr;
  gzFile file = gzdopen(fd, mode);
  if (file == nullptr) {
    // close() may overwrite errno, which is the caller's reason for the null result.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

void throw_errno(int error) { throw posix::errno_exc_t(error); }

}  // namespace util::zip_platform
