// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"
#include "logging/perf_log.h"

namespace perf::platform {

std::int64_t Ticks() {
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::uint64_t TicksPerSecond() {
  LARGE_INTEGER frequency = {};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace perf::platform
