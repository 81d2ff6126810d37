// SPDX-License-Identifier: GPL-3.0-or-later
#include <ctime>

#include "core/win/windows_api.h"
#include "logging/line_format.h"

namespace logging::format {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochIntervals = 116444736000000000ull;

}  // namespace

bool system_clock(std::int64_t& seconds, std::int32_t& microseconds) {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t intervals = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  if (intervals < kEpochIntervals) return false;
  const std::uint64_t sinceEpoch = (intervals - kEpochIntervals) / 10;
  seconds = static_cast<std::int64_t>(sinceEpoch / 1000000);
  microseconds = static_cast<std::int32_t>(sinceEpoch % 1000000);
  return true;
}

namespace platform {

bool to_local_time(std::int64_t seconds, std::tm& local) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_s(&local, &t) == 0;
}

bool local_time_now(std::tm& local, std::int32_t& milliseconds) {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  local = std::tm{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  milliseconds = now.wMilliseconds;
  return true;
}

}  // namespace platform
}  // namespace logging::format
