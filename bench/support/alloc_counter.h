// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts every operator new of the benchmark program, so a benchmark can show that a steady-state
// path allocates nothing (or exactly what it must) per block. The replacements below are ordinary
// definitions: include this header from the one source file of a benchmark executable only.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace benchsupport {

inline std::atomic<std::uint64_t> g_allocations{0};

// operator new calls so far in this program.
inline std::uint64_t allocation_count() { return g_allocations.load(); }

}  // namespace benchsupport

// The replacements below pair malloc with free; the compiler cannot see that
// every operator new of this program is the counting one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  benchsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
