// SPDX-License-Identifier: GPL-3.0-or-later
#include <malloc.h>
#include "core/win/windows_api.h"

#include <cstdlib>
#include <limits>

#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "io/aligned_buf.h"

namespace io {

void* aligned_buf_t::AllocateBlock(std::uint64_t alignment, std::uint64_t size, std::uint64_t& rounded) {
  const std::uint64_t mask = alignment - 1;
  if (size > std::numeric_limits<std::size_t>::max() - mask)
    throw exc::win_sys_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(alignment),
                             util::to_str(size), ERROR_NOT_ENOUGH_MEMORY);
  rounded = (size + mask) & ~mask;
  // A block of 0 bytes is still a block: the allocator's contract for 0 varies.
  void* block = _aligned_malloc(rounded == 0 ? 1 : rounded, alignment);
  if (block == nullptr) {
    const DWORD error = GetLastError();
    throw exc::win_sys_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(alignment),
                             util::to_str(rounded),
                             static_cast<std::int32_t>(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY));
  }
  return block;
}

void aligned_buf_t::FreeBlock(void* block) { _aligned_free(block); }

}  // namespace io
