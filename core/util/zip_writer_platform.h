// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

struct gzFile_s;

// What the gzip writer needs of each build: opening the file for zlib and
// the exception for an errno value.
namespace util::zip_platform {

// Write: created or truncated; read: an existing file. Binary, not inherited
// by child processes. Null with errno set on failure.
gzFile_s* open_gz(const std::string& path, bool write, const char* mode);
// The build's exception for a C library error number.
[[noreturn]] void throw_errno(int error);

}  // namespace util::zip_platform
