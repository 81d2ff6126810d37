// SPDX-License-Identifier: GPL-3.0-or-later
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/util/zip_writer.h"

namespace util::zip_platform {

gzFile_s* open_gz(const std::string& path, bool write, const char* mode) {
  // The UTF-8 path as wide text, never through the ANSI code page.
  return gzopen_w(util::utf8_to_wstr(path).c_str(), mode);
}

void throw_errno(int error) { throw exc::runtime_exc_t(std::strerror(error), error); }

}  // namespace util::zip_platform
