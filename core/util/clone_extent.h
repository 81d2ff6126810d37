// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace util {

// Lets `length` bytes of the target file at targetOffset share the storage
// of the source file at sourceOffset (a reflink clone range), without
// copying. Returns the request's result (0). File systems without reflinks,
// unaligned ranges and descriptors on different file systems make the
// kernel refuse: posix::errno_exc_t with the request's error number.
int clone_file_extent(int targetFd, std::uint64_t targetOffset, int sourceFd, std::uint64_t sourceOffset,
                      std::uint64_t length);

}  // namespace util
