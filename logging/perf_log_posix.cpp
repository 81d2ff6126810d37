// SPDX-License-Identifier: GPL-3.0-or-later
#include <time.h>

#include "logging/perf_log.h"

namespace perf::platform {

std::int64_t Ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint64_t TicksPerSecond() {
  timespec resolution{};
  clock_getres(CLOCK_MONOTONIC, &resolution);
  const double seconds = static_cast<double>(resolution.tv_sec) + static_cast<double>(resolution.tv_nsec) * 1e-9;
  return seconds > 0 ? static_cast<std::uint64_t>(1.0 / seconds) : std::uint64_t{0};
}

}  // namespace perf::platform
