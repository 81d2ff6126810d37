// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/manual_reset_event.h"
#include "tests/support/time_bounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using testsupport::bound_ms;
using testsupport::seconds_bound;

// Checks a manual-reset event from its deadline arithmetic up to many threads waiting on it
// together. The arithmetic is tested on fixed times, without a clock. The other event tests drive
// set, reset and wait and rely on one rule: a successful wait leaves the event set, so only reset
// closes it again. Waits that should succeed have generous limits, so that a slow machine does not
// fail them.
long long elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

struct deadline_case_t {
  long long sec;
  long nsec;
  std::int32_t ms;
  long long wantSec;
  long wantNsec;
};

TEST(ManualResetEvent, DeadlineArithmetic) {
  const deadline_case_t cases[] = {
      {100, 500000000, -1, 100 + 1814400, 500000000},  // -1 is 21 days, not for ever
      {100, 500000000, 0, 100, 500000000},
      {100, 500000000, 1500, 102, 0},  // nanoseconds carry into seconds
      {100, 999999999, 1, 101, 999999},
      {100, 250000000, 2000, 102, 250000000},
      {100, 250000000, -5, 100, 250000000},  // other negatives only test
      {100, 250000000, -2000, 100, 250000000},
      {7, 0, 2147483647, 7 + 2147483, 647000000},
  };
  for (const auto& c : cases) {
    timespec now{};
    now.tv_sec = static_cast<time_t>(c.sec);
    now.tv_nsec = c.nsec;
    // For 100 s + 500000000 ns and a limit of 1500 ms, the nanoseconds add up to 1000000000, so
    // the deadline is 102 s and 0 ns.
    const timespec deadline = posix::wait_deadline(now, c.ms);
    EXPECT_EQ(deadline.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(deadline.tv_nsec, c.wantNsec) << c.ms;
  }
}

TEST(ManualResetEvent, ZeroAndNegativeLimitsOnlyTestTheState) {
  posix::posix_manual_reset_event_t evt(false);
  const auto start = clock_type::now();
  EXPECT_FALSE(evt.wait(0));
  EXPECT_FALSE(evt.wait(-7));
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
  evt.set();
  EXPECT_TRUE(evt.wait(0));
  EXPECT_TRUE(evt.wait(-7));
  EXPECT_TRUE(evt.wait(0)) << "wait must not reset a manual-reset event";
  evt.reset();
  EXPECT_FALSE(evt.wait(0));
}

TEST(ManualResetEvent, CreatedSetStaysSetUntilReset) {
  synch::posix_event_t evt(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(evt.wait(-1));
  evt.reset();
  EXPECT_FALSE(evt.wait(0));
}

TEST(ManualResetEvent, TimedWaitRunsItsFullLimit) {
  posix::posix_manual_reset_event_t evt;
  const auto start = clock_type::now();
  EXPECT_FALSE(evt.wait(300));
  const long long took = elapsed_ms(start);
  // The elapsed time is cut to whole milliseconds, so a wait measured at 299.9 ms counts as 299
  // and still passes.
  EXPECT_GE(took, 299);
  EXPECT_LT(std::chrono::milliseconds(took), std::chrono::milliseconds(300) + seconds_bound(2));
}

TEST(ManualResetEvent, SetFromAnotherThreadEndsTheWait) {
  posix::posix_manual_reset_event_t evt;
  const auto start = clock_type::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    evt.set();
  });
  EXPECT_TRUE(evt.wait(bound_ms(20)));
  EXPECT_LT(clock_type::now() - start, seconds_bound(10));
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this join; destroying a
  // joinable thread would end the process.
  setter.join();
}

TEST(ManualResetEvent, SystemErrorTextCarriesCodeAndSystemText) {
  try {
    synch::throw_system_error(EINVAL, "cannot wait for event");
    FAIL() << "nothing thrown";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code().value(), EINVAL);
    EXPECT_THAT(e.what(), ::testing::StartsWith("cannot wait for event: "));
  }
}

// Rounds of set / wait / reset between one leader and many followers: every
// follower must see every set; a lost wake-up shows as a time-out.
TEST(ManualResetEvent, StressEveryWaiterSeesEverySet) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 100;
  posix::posix_manual_reset_event_t go;
  std::atomic<int> arrived{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> round{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 1; r <= kRounds; ++r) {
        // Wait for the leader to open round r.
        while (round.load() < r) {
          if (!go.wait(bound_ms(10))) {
            ++timeouts;
            return;
          }
          // Still set for the round just done: let the leader run and reset it rather than
          // spin sixteen threads on two cores.
          if (round.load() < r) std::this_thread::yield();
        }
        ++arrived;
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    // The round is published before the event is set, so a follower woken by this set finds its
    // round open.
    round.store(r);
    go.set();
    const auto start = clock_type::now();
    while (arrived.load() < r * kThreads && clock_type::now() - start < seconds_bound(10)) std::this_thread::yield();
    // The count runs over all rounds: after round 3 it must be 3 * 16 = 48.
    if (arrived.load() != r * kThreads) {
      ADD_FAILURE() << "followers missed round " << r;
      // 101 is above every round a follower waits for, and leaving the loop skips the reset, so
      // the event stays set and blocked followers can run out.
      round.store(kRounds + 1);  // release everyone
      break;
    }
    // Resetting is allowed only now that all followers have arrived; an earlier reset could shut
    // out one that had not yet seen this round.
    go.reset();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(timeouts.load(), 0);
}

}  // namespace
