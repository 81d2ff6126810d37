// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace util {

std::int32_t get_process_id() { return static_cast<std::int32_t>(::getpid()); }

std::uint64_t get_thread_id() { return static_cast<std::uint64_t>(::pthread_self()); }

void terminate_process(std::int32_t exitCode) { ::_exit(exitCode); }

void sleep_ms(std::int32_t ms) {
  if (ms <= 0) return;
  // An absolute deadline on the monotonic clock: restarting after EINTR
  // neither accumulates rounding nor depends on the wall clock.
  timespec deadline{};
  if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // clock_nanosleep returns the error number instead of setting errno.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::uint32_t get_tick_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace util
