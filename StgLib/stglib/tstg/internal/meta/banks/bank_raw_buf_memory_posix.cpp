// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/mman.h>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf_memory.h"

namespace stglib::tstg::detail {

// Maps private anonymous pages, which the system hands out as zero bytes. Size 0 and a refused
// mapping give null; unmapping needs the size that was mapped.
std::uint8_t* MapZeroedBank(std::uint64_t size) {
  if (size == 0) return nullptr;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
}

void UnmapZeroedBank(std::uint8_t* data, std::uint64_t size) noexcept { munmap(data, size); }

}  // namespace stglib::tstg::detail
