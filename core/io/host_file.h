// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host file of each build under one name: the Linux build's
// posix::posix_file_t, the Windows build's win::win_file_t. Their operations
// differ; code that uses one of them by its operations lives in the build's
// own files, code that only holds or passes a file names it here.
#ifdef _WIN32
#include "core/win/win_file.h"
namespace io {
using host_file_t = win::win_file_t;
using host_file_ptr_t = win::win_file_ptr_t;
}  // namespace io
#else
#include "core/posix/posix_file.h"
namespace io {
using host_file_t = posix::posix_file_t;
using host_file_ptr_t = posix::posix_file_ptr_t;
}  // namespace io
#endif
