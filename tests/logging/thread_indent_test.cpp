// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/thread_indent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using logging::decrement_thread_indent;
using logging::get_thread_indent;
using logging::increment_thread_indent;
using logging::indent_counter_t;

// Checks the indentation depth that a log keeps for each thread. A depth belongs to one pair of
// counter and calling thread, starts at zero and does not drop below it, so the tests vary the
// thread, the counter and the counter's lifetime in turn.
TEST(ThreadIndent, DecrementOfFreshThreadStaysAtZero) {
  indent_counter_t counter;
  decrement_thread_indent(counter);
  EXPECT_EQ(get_thread_indent(counter), 0);
  increment_thread_indent(counter);
  decrement_thread_indent(counter);
  decrement_thread_indent(counter);
  EXPECT_EQ(get_thread_indent(counter), 0);
}

TEST(ThreadIndent, DepthBelongsToTheCallingThreadOnly) {
  indent_counter_t counter;
  increment_thread_indent(counter);
  increment_thread_indent(counter);
  decrement_thread_indent(counter);
  std::int32_t other = -1;
  // Joined at once, so the value written to other is complete before it is read below.
  std::thread([&] {
    other = get_thread_indent(counter);
    increment_thread_indent(counter);
    increment_thread_indent(counter);
    increment_thread_indent(counter);
  }).join();
  EXPECT_EQ(other, 0);
  // Two increments and one decrement leave 1. The three increments made by the other thread do not
  // show here.
  EXPECT_EQ(get_thread_indent(counter), 1);
}

TEST(ThreadIndent, CountersOfDifferentLogsAreIndependent) {
  indent_counter_t first;
  indent_counter_t second;
  increment_thread_indent(first);
  EXPECT_EQ(get_thread_indent(first), 1);
  EXPECT_EQ(get_thread_indent(second), 0);
}

TEST(ThreadIndent, NewCounterStartsAtZeroAfterAnotherWasDestroyed) {
  // Keys are reused after deletion; a stale cell must not show through.
  {
    indent_counter_t gone;
    // Left at depth 1 on purpose, so that a leftover value would be visible in the next counter.
    increment_thread_indent(gone);
  }
  indent_counter_t fresh;
  EXPECT_EQ(get_thread_indent(fresh), 0);
}

}  // namespace
