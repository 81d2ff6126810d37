// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/time.h>

#include <ctime>

#include "logging/line_format.h"

namespace logging::format {

bool system_clock(std::int64_t& seconds, std::int32_t& microseconds) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return false;
  seconds = now.tv_sec;
  microseconds = static_cast<std::int32_t>(now.tv_usec);
  return true;
}

namespace platform {

bool to_local_time(std::int64_t seconds, std::tm& local) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &local) != nullptr;
}

bool local_time_now(std::tm& local, std::int32_t& milliseconds) { return false; }

}  // namespace platform
}  // namespace logging::format
