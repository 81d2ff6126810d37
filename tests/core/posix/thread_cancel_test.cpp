// SPDX-License-Identifier: GPL-3.0-or-later
// A terminated thread of the Linux build unwinds: its scopes close, so the
// thread monitor hears it end.
#include "core/synch/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/util/process.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/time_bounds.h"

namespace thread_cancel_test {

using ::testing::HasSubstr;

void run_function(void* argument) { (*static_cast<std::function<void()>*>(argument))(); }

bool eventually(const std::function<bool()>& condition) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (std::chrono::steady_clock::now() - start > testsupport::seconds_bound(5)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(Thread, TerminateCancelsTheThreadAndFinishesIt) {
  test::core_log_capture_t log;
  std::atomic<bool> started{false};
  std::function<void()> body = [&] {
    started = true;
    for (;;) util::sleep_ms(1000);
  };
  synch::thread_t thread(&run_function, &body, "endless");
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  thread.terminate();
  // The finished event is set on the way out of a cancelled body, so joins
  // do not wait for a thread that is gone.
  EXPECT_FALSE(thread.is_running());
  EXPECT_NO_THROW(thread.join(0));
  EXPECT_FALSE(thread.is_failed());
  EXPECT_THAT(log.text(), HasSubstr("Unregistered: role endless"));
  // A second terminate has nothing left to cancel.
  EXPECT_NO_THROW(thread.terminate());
}

}  // namespace thread_cancel_test
