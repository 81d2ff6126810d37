// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include "io/block/large_page_allocator.h"

namespace io::block::detail {

// Large pages need a privilege the program does not hold: committed pages
// straight from the system, which also spares the heap the big blocks.
void* AllocateLarge(std::size_t bytes) {
  void* memory = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void DeallocateLarge(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace io::block::detail
