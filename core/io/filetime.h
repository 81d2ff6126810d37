// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/win_types.h"

namespace util {

inline constexpr std::uint64_t kFiletimeTicksPerSecond = 10000000;
inline constexpr std::uint64_t kFiletimeTicksPerMs = 10000;
// 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

// high × 2^32 + low.
inline std::uint64_t filetime_value(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
FILETIME filetime_from_value(std::uint64_t value);

void filetime_zero(FILETIME& t);
void filetime_copy(FILETIME& t, const FILETIME& source);
FILETIME& filetime_assign(FILETIME& t, const FILETIME& source);
std::uint64_t filetime_to_ms(const FILETIME& t);
std::uint64_t filetime_to_seconds(const FILETIME& t);
// Wraps modulo 2^64.
FILETIME& filetime_add_ms(FILETIME& t, std::uint64_t milliseconds);
bool filetime_less(const FILETIME& a, const FILETIME& b);
bool filetime_less_equal(const FILETIME& a, const FILETIME& b);
bool filetime_greater(const FILETIME& a, const FILETIME& b);
bool filetime_equal(const FILETIME& a, const FILETIME& b);
// "low:high", each half as a signed 32-bit number.
std::string filetime_to_string(const FILETIME& t);
// Local wall-clock time written as if it were UTC: two calls across a change
// of the local offset may go backwards or jump.
FILETIME filetime_now();
FILETIME filetime_now_utc();
FILETIME filetime_from_timeval(std::int64_t seconds, std::int64_t microseconds);

}  // namespace util
