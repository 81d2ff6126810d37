#include "io/block/large_page_allocator.h"

#include <sys/mman.h>

namespace io::block::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages; callers check that `bytes` leaves room for the rounding.
std::size_t RoundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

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
  return reinterpret_cast<void*>(start);
}

void DeallocateLarge(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) munmap(memory, RoundedUp(bytes));
}

}  // namespace io::block::detail
