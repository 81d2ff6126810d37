// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/util/zip_writer_platform.h"

namespace util::zip_platform {

gzFile_s* open_gz(const std::string& path, bool write, const char* mode) {
  const int flags = (write ? _O_WRONLY | _O_CREAT | _O_TRUNC : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
  const int fd = _wopen(util::utf8_to_wstr(path).c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  gzFile file = gzdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return file;
}

// The C library's text for the number, which carries it as its code.
void throw_errno(int error) { throw exc::runtime_exc_t(std::generic_category().message(error), error); }

}  // namespace util::zip_platform
