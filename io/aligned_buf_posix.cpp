// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <cstdlib>

#include "core/posix/errno_exc.h"
#include "core/util/format.h"
#include "io/aligned_buf.h"

namespace io {

void* aligned_buf_t::AllocateBlock(std::uint64_t alignment, std::uint64_t size, std::uint64_t& rounded) {
  const std::uint64_t mask = alignment - 1;
  // A size within one alignment of 2^64 cannot be rounded up.
  if (size > UINT64_MAX - mask)
    throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(alignment),
                             util::to_str(size), ENOMEM);
  rounded = (size + mask) & ~mask;
  void* block = nullptr;
  const int error = posix_memalign(&block, alignment, rounded);
  if (error != 0)
    throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(alignment),
                             util::to_str(rounded), error);
  return block;
}

void aligned_buf_t::FreeBlock(void* block) { std::free(block); }

}  // namespace io
