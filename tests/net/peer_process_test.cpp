// SPDX-License-Identifier: GPL-3.0-or-later
// The peer starter the network tests stand on: the port read from the
// peer's output, stop by process id, and a peer that never announces one.
#include <signal.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/peer_process.h"

namespace {

using testsupport::peer_process_t;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(PeerProcess, ReadsThePortFromEitherOutputAndStopsByProcessId) {
  pid_t pid = -1;
  {
    peer_process_t peer({"/bin/sh", "-c", "echo starting; echo 'ready on port 4567' >&2; exec sleep 60"},
                        R"(port (\d+))");
    EXPECT_EQ(peer.port(), 4567);
    pid = peer.pid();
    EXPECT_TRUE(alive(pid));
    EXPECT_THAT(peer.output(), testing::HasSubstr("starting"));
    peer.write_stdin("ignored\n");
  }
  // Destroyed: stopped and reaped, so the id names no process of ours.
  EXPECT_FALSE(alive(pid));
}

TEST(PeerProcess, PeerWithoutAPortFailsWithinItsBoundAndShowsItsOutput) {
  const auto start = std::chrono::steady_clock::now();
  try {
    peer_process_t peer({"/bin/sh", "-c", "echo no port here; exec sleep 60"}, R"(PORT (\d+))", 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("no port here"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(8));
}

TEST(PeerProcess, PeerThatEndsEarlyIsSeenAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(peer_process_t({"/bin/sh", "-c", "exit 3"}, R"(PORT (\d+))", 30), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5));
  peer_process_t peer({"/bin/sh", "-c", "echo PORT 1; exit 3"}, R"(PORT (\d+))");
  ASSERT_TRUE(peer.wait_exit(5));
  EXPECT_EQ(WEXITSTATUS(peer.exit_status()), 3);
}

}  // namespace
