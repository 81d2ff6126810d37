// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "tests/support/time_bounds.h"

namespace {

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

TEST(Process, NonPositivePausesReturnAtOnce) {
  const auto start = clock_type::now();
  util::sleep_ms(0);
  util::sleep_ms(-5);
  util::sleep_ms(INT32_MIN);
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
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

TEST(Process, PauseOfASecondAndAHalf) {
  const auto start = clock_type::now();
  util::sleep_ms(1500);
  const auto elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(milliseconds(elapsed), milliseconds(1500) + seconds_bound(2));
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

TEST(Process, Crc32OfBuffers) {
  EXPECT_EQ(util::crc32_calc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(util::crc32_calc(nullptr, 10), 0u);
  EXPECT_EQ(util::crc32_calc("x", 0), 0u);
  std::vector<unsigned char> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(util::crc32_calc(bytes.data(), bytes.size()), util::crc32_update(0, bytes.data(), bytes.size()));
}

TEST(Process, Int32FromTextKeepsTheLow32Bits) {
  EXPECT_EQ(util::str_to_int32("-42"), -42);
  EXPECT_EQ(util::str_to_int32("4294967297"), 1);
  EXPECT_EQ(util::str_to_int32("2147483648"), INT32_MIN);
  try {
    util::str_to_int32("x1");
    ADD_FAILURE();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), "Cannot convert string value to signed integer. Given string: [x1].");
  }
}

}  // namespace
