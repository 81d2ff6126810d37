// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/complete_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/time_bounds.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Waits (bounded) for every task; false when one is still running.
bool AllDone(const std::vector<pplx::task<void>>& tasks) {
  // One deadline covers the whole list, so many stuck tasks cost no more time than one. Polling
  // is_done() keeps a task that does not end from blocking the test, as wait() would.
  const auto deadline = clock_type::now() + testsupport::seconds_bound(30);
  for (const auto& task : tasks) {
    while (!task.is_done()) {
      if (clock_type::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// The clock starts before the call and only a lower bound is checked, so a slow machine cannot
// fail this.
TEST(CompleteAfter, WaitsItsFullDelay) {
  const auto start = clock_type::now();
  auto task = pplx_utils::complete_after(150, pplx::cancellation_token::none());
  ASSERT_TRUE(AllDone({task}));
  task.get();
  EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(150));
}

TEST(CompleteAfter, CancelEndsTheWaitEarlyAndCompletesNormally) {
  pplx::cancellation_token_source source;
  const auto start = clock_type::now();
  // The delay is ten minutes, so an end within 60 seconds can only come from the cancel. get()
  // must not throw: a cancelled wait counts as completed.
  auto task = pplx_utils::complete_after(600000, source.get_token());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(task.is_done());
  source.cancel();
  ASSERT_TRUE(AllDone({task}));
  EXPECT_NO_THROW(task.get());
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(60));
}

TEST(CompleteAfterStress, ManyWaitsCancelledFromOtherThreadsAllEnd) {
  std::vector<pplx::cancellation_token_source> sources(200);
  std::vector<pplx::task<void>> tasks;
  std::mt19937 random(12345);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Delays run from 0 to 29 ms, the same in each run because the seed is fixed. Tasks with an
    // odd index get no token and must run out by themselves.
    const unsigned delay = random() % 30;
    tasks.push_back(
        pplx_utils::complete_after(delay, i % 2 == 0 ? sources[i].get_token() : pplx::cancellation_token::none()));
  }
  std::vector<std::thread> cancellers;
  for (int t = 0; t < 4; ++t) {
    cancellers.emplace_back([&, t] {
      // Thread t takes 2t, 2t + 8, 2t + 16 and so on, so the four threads cancel each even index
      // once. Thread 0 sleeps 120 ms in total, longer than the longest delay, so some cancels
      // reach waits that have already ended.
      for (std::size_t i = static_cast<std::size_t>(t) * 2; i < sources.size(); i += 8) {
        std::this_thread::sleep_for(std::chrono::microseconds(i * 50));
        sources[i].cancel();
      }
    });
  }
  for (auto& thread : cancellers) thread.join();
  ASSERT_TRUE(AllDone(tasks));
  for (auto& task : tasks) EXPECT_NO_THROW(task.get());
}

}  // namespace
