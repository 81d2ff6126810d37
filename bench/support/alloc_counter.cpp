// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark program's operator new and delete, counting for alloc_counter.h.
#include "bench/support/alloc_counter.h"

#include <cstdlib>
#include <new>

// The replacements below pair malloc with free; the compiler cannot see that
// every operator new of this program is the counting one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (benchsupport::g_counting.load(std::memory_order_relaxed))
    benchsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
