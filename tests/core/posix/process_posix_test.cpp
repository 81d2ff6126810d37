// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "core/exc/exceptions.h"
#include "tests/support/time_bounds.h"

namespace process_posix_test {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::seconds_bound;

std::int64_t ElapsedMs(clock_type::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

TEST(Process, IdsOfProcessAndThread) {
  EXPECT_EQ(util::get_process_id(), ::getpid());
  EXPECT_EQ(util::get_thread_id(), static_cast<std::uint64_t>(::pthread_self()));
  EXPECT_EQ(util::get_thread_id(), exc::current_thread_id());
  std::uint64_t other = 0;
  std::thread([&] { other = util::get_thread_id(); }).join();
  EXPECT_NE(other, util::get_thread_id());
}

extern "C" void IgnoreSignal(int) {}

TEST(Process, PauseLastsItsFullLengthWhenSignalsArrive) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t sleeper = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (!done) ::pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = clock_type::now();
  util::sleep_ms(400);
  const auto elapsed = ElapsedMs(start);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, 400);
  EXPECT_LT(milliseconds(elapsed), milliseconds(400) + seconds_bound(2));
}

// The tick must come from the monotonic clock: it is used for time-outs and
// rates, which a stepped wall clock would cut short or stretch.
TEST(Process, TickFollowsTheMonotonicClockNotTheWallClock) {
  timespec mono{};
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &mono), 0);
  const std::uint32_t tick = util::get_tick_ms();
  const auto monoMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mono.tv_sec) * 1000u +
                                                 static_cast<std::uint64_t>(mono.tv_nsec) / 1000000u);
  // The wall clock is decades away from the monotonic one.
  EXPECT_LT(milliseconds(static_cast<std::uint32_t>(tick - monoMs)), seconds_bound(1));

  const std::uint32_t before = util::get_tick_ms();
  util::sleep_ms(50);
  const std::uint32_t interval = util::get_tick_ms() - before;  // unsigned subtraction survives the wrap
  EXPECT_GE(interval, 50u);
  EXPECT_LT(milliseconds(interval), milliseconds(50) + seconds_bound(1));
}

}  // namespace process_posix_test
