// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/clone_extent.h"

namespace util {

// Hands the request to the target file object, which does the cloning; its failures pass through
// to the caller.
void clone_file_extent(const io::host_file_ptr_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                       std::uint64_t sourceOffset, std::uint64_t length) {
  target->DuplicateExtent(targetOffset, source, sourceOffset, length);
}

}  // namespace util
