// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <array>
#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include "core/util/text_conv.h"

namespace util {
namespace {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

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

std::uint32_t crc32_calc(const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::int32_t str_to_int32(const std::string& text) { return static_cast<std::int32_t>(str_to_int(text)); }

}  // namespace util
