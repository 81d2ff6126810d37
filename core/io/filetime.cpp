// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/filetime.h"

#include <sys/time.h>

#include <ctime>

#include "core/util/c_compat.h"
#include "core/util/date_time.h"
#include "core/util/format.h"

namespace util {

FILETIME filetime_from_value(std::uint64_t value) {
  FILETIME t;
  t.dwLowDateTime = static_cast<std::uint32_t>(value);
  t.dwHighDateTime = static_cast<std::uint32_t>(value >> 32);
  return t;
}

void filetime_zero(FILETIME& t) {
  t.dwLowDateTime = 0;
  t.dwHighDateTime = 0;
}

void filetime_copy(FILETIME& t, const FILETIME& source) { t = source; }

FILETIME& filetime_assign(FILETIME& t, const FILETIME& source) {
  t = source;
  return t;
}

std::uint64_t filetime_to_ms(const FILETIME& t) { return filetime_value(t) / kFiletimeTicksPerMs; }

std::uint64_t filetime_to_seconds(const FILETIME& t) { return filetime_value(t) / kFiletimeTicksPerSecond; }

FILETIME& filetime_add_ms(FILETIME& t, std::uint64_t milliseconds) {
  t = filetime_from_value(filetime_value(t) + milliseconds * kFiletimeTicksPerMs);
  return t;
}

bool filetime_less(const FILETIME& a, const FILETIME& b) { return filetime_value(a) < filetime_value(b); }

bool filetime_less_equal(const FILETIME& a, const FILETIME& b) { return filetime_value(a) <= filetime_value(b); }

bool filetime_greater(const FILETIME& a, const FILETIME& b) { return filetime_value(a) > filetime_value(b); }

bool filetime_equal(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

std::string filetime_to_string(const FILETIME& t) {
  return to_str(static_cast<std::int32_t>(t.dwLowDateTime)) + ":" + to_str(static_cast<std::int32_t>(t.dwHighDateTime));
}

FILETIME filetime_from_timeval(std::int64_t seconds, std::int64_t microseconds) {
  return filetime_from_value(static_cast<std::uint64_t>(seconds) * kFiletimeTicksPerSecond +
                             static_cast<std::uint64_t>(microseconds) * 10 + kFiletimeUnixEpoch);
}

FILETIME filetime_now_utc() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return filetime_from_timeval(now.tv_sec, now.tv_usec);
}

FILETIME filetime_now() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::int64_t seconds = now.tv_sec;
  if (auto local = make_local_tm(now.tv_sec)) seconds = timegm(local.get());
  return filetime_from_timeval(seconds, now.tv_usec);
}

}  // namespace util
