// SPDX-License-Identifier: GPL-3.0-or-later
// Test programs that end badly in the ways a runner may hide, for the tests of
// wine-run and of the Linux build's test-run (tests/support/CMakeLists.txt):
// each one is run alone with its --gtest_filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

void write_through_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

bool g_crash_at_exit = false;

// Its destructor runs after main has returned and GoogleTest has printed its summary.
struct crash_at_exit_t {
  ~crash_at_exit_t() {
    if (g_crash_at_exit) write_through_null();
  }
} g_crash_at_exit_object;

}  // namespace

TEST(RunnerProbe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(RunnerProbe, CrashesAfterAFailedAssertion) {
  EXPECT_EQ(1 + 1, 3);
  write_through_null();
}

TEST(RunnerProbe, CrashesInAThread) { std::thread(write_through_null).join(); }

TEST(RunnerProbe, EndsEarlyWithStatusZero) { std::exit(0); }

TEST(RunnerProbe, SkipsThenCrashesAtExit) {
  g_crash_at_exit = true;
  GTEST_SKIP() << "crashes at exit";
}
