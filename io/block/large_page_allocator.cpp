// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/large_page_allocator.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define EXTRACT_LARGE_PAGES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXTRACT_LARGE_PAGES_ASAN 1
#endif
#endif
#if defined(EXTRACT_LARGE_PAGES_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace io::block::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages; callers check that `bytes` leaves room for the rounding.
std::size_t RoundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// The address sanitizer knows nothing of mapped memory: without this, a read or write past the
// end of a block buffer would land silently in the rounding up to whole huge pages.
void HideSlack(std::uintptr_t start, std::size_t bytes, std::size_t length) {
#if defined(EXTRACT_LARGE_PAGES_ASAN)
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(start + bytes), length - bytes);
#endif
}

// Memory given back may be mapped again by anyone: it must not stay marked as out of bounds.
void ShowAll(void* memory, std::size_t length) {
#if defined(EXTRACT_LARGE_PAGES_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(memory, length);
#endif
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = RoundedUp(bytes);
  // One huge page more, so that an aligned start lies inside; the rest is given back.
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (start > base) munmap(mapped, start - base);
  const std::size_t tail = base + kHugePage - start;
  if (tail > 0) munmap(reinterpret_cast<void*>(start + length), tail);
  // Only advice: without huge pages the memory is used as it is.
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  HideSlack(start, bytes, length);
  return reinterpret_cast<void*>(start);
}

void DeallocateLarge(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  const std::size_t length = RoundedUp(bytes);
  ShowAll(memory, length);
  munmap(memory, length);
}

}  // namespace io::block::detail
