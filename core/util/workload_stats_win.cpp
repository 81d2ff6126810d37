// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/filetime.h"
#include "core/util/workload_stats.h"
#include "core/win/windows_api.h"

namespace util {

bool read_cpu_times(std::uint64_t& user, std::uint64_t& nice, std::uint64_t& system, std::uint64_t& idle) {
  FILETIME idleTime{}, kernelTime{}, userTime{};
  if (!GetSystemTimes(&idleTime, &kernelTime, &userTime)) return false;
  const std::uint64_t kernel = filetime_value(kernelTime);
  idle = filetime_value(idleTime);
  user = filetime_value(userTime);
  nice = 0;
  system = kernel >= idle ? kernel - idle : 0;
  return true;
}

}  // namespace util
