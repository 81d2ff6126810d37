// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "cloud/request_stop.h"

namespace request_stop_test {

// Made before main, so destroyed after every function-local static of the
// process, its stop events among them. A request's stop scope goes with the
// last of its continuations, on a thread of the HTTP library's pool, which
// may end one while the process exits: a scope held here is released as
// such a late one is.
std::unique_ptr<amazon_rest::CRequestStopScope> g_releasedAfterTheStopEvents;

TEST(RequestStopScopeDeathTest, AScopeReleasedAfterTheProcessStopEventsAreGoneLeavesTheExitClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_releasedAfterTheStopEvents = std::make_unique<amazon_rest::CRequestStopScope>();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace request_stop_test
