// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts every operator new of the benchmark program, so a benchmark can show that a steady-state
// path allocates nothing (or exactly what it must) per block. The replacements are in
// alloc_counter.cpp; they count from the first call of allocation_count() on, so benchmarks
// that never ask pay no shared counter on their allocations.

#include <atomic>
#include <cstdint>

namespace benchsupport {

inline std::atomic<std::uint64_t> g_allocations{0};
inline std::atomic<bool> g_counting{false};

// operator new calls so far in this program, since counting began.
inline std::uint64_t allocation_count() {
  g_counting.store(true, std::memory_order_relaxed);
  return g_allocations.load();
}

}  // namespace benchsupport
