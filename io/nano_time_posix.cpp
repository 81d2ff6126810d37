// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/time.h>

#include "io/nano_time.h"

namespace synch {

// Microsecond resolution; the seconds are taken as an unsigned 32-bit number.
std::uint64_t CNanoTime::CurrentNanoseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(now.tv_sec)) * 1000000000ULL +
         static_cast<std::uint64_t>(now.tv_usec) * 1000ULL;
}

}  // namespace synch
