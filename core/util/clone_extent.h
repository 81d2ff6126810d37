// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/io/host_file.h"

namespace util {

#ifndef _WIN32
// Lets `length` bytes of the target file at targetOffset share the storage
// of the source file at sourceOffset (a reflink clone range), without
// copying. Returns the request's result (0). File systems without reflinks,
// unaligned ranges and descriptors on different file systems make the
// kernel refuse: posix::errno_exc_t with the request's error number.
int clone_file_extent(int targetFd, std::uint64_t targetOffset, int sourceFd, std::uint64_t sourceOffset,
                      std::uint64_t length);
#endif

// The same over the build's host files: the reflink clone range above on
// Linux; on Windows block cloning (win::win_file_t::DuplicateExtent, which
// grows a short target first and retries an invalid-handle answer), failing
// with exc::win_sys_exc_t where the volume cannot clone. Nothing is copied
// in place of a refused clone.
void clone_file_extent(const io::host_file_ptr_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                       std::uint64_t sourceOffset, std::uint64_t length);

}  // namespace util
