// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/clone_extent.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "core/posix/errno_exc.h"

namespace util {

// Asks the Linux kernel to share a source range with a target file and turns a refusal into an
// exception. The overload for host files passes its descriptors to the one that makes the request.
int clone_file_extent(int targetFd, std::uint64_t targetOffset, int sourceFd, std::uint64_t sourceOffset,
                      std::uint64_t length) {
  file_clone_range range{};
  range.src_fd = static_cast<std::int64_t>(sourceFd);
  range.src_offset = sourceOffset;
  // The kernel reads a length of 0 as "up to the end of the source file".
  range.src_length = length;
  range.dest_offset = targetOffset;
  const int result = ioctl(targetFd, FICLONERANGE, &range);
  if (result == -1) {
    // Saved before the message is formatted, because calls made while formatting may overwrite
    // errno.
    const int error = errno;
    throw posix::errno_exc_t(
        util::str_format("Failed to clone file extent. Source offset: %1, target offset: %2, length: %3", sourceOffset,
                         targetOffset, length),
        error);
  }
  return result;
}

void clone_file_extent(const io::host_file_ptr_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                       std::uint64_t sourceOffset, std::uint64_t length) {
  clone_file_extent(target->get_fd(), targetOffset, source->get_fd(), sourceOffset, length);
}

}  // namespace util
