// SPDX-License-Identifier: GPL-3.0-or-later
// The peer starter the tests stand on: the port read from the peer's
// output, stop by process id, a peer that never announces one, and the
// starts that read no port (a ready pattern, or no wait at all).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/peer_process.h"

namespace {

using testsupport::no_wait;
using testsupport::peer_process_t;
using testsupport::until_output_t;

// Signal 0 delivers nothing and only asks whether the id exists. An ended child that is not yet
// reaped still counts as existing, so a false result here shows that stop() both ended the peer
// and collected its status. The tests start small shell commands through each constructor, keep
// the process id beyond the object's life, and check it with this.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(PeerProcess, ReadsThePortFromEitherOutputAndStopsByProcessId) {
  pid_t pid = -1;
  {
    // The exec makes sleep take over the shell's process id, so the SIGTERM from stop() reaches it
    // directly and no child is left holding the output pipe.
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
    // The pattern is case-sensitive and needs digits, so "no port here" cannot match it.
    peer_process_t peer({"/bin/sh", "-c", "echo no port here; exec sleep 60"}, R"(PORT (\d+))", 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("no port here"));
  }
  // One second goes on waiting for the port, and stop() may take up to five more before it turns
  // to SIGKILL.
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(8));
}

TEST(PeerProcess, PeerThatEndsEarlyIsSeenAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // The shell's exit closes the output pipe, the reader marks the output as ended, and wait_for
  // gives up then instead of using its 30 seconds.
  EXPECT_THROW(peer_process_t({"/bin/sh", "-c", "exit 3"}, R"(PORT (\d+))", 30), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5));
  // wait_for searches the collected text before it looks at the end mark, so a port printed just
  // before the exit still counts.
  peer_process_t peer({"/bin/sh", "-c", "echo PORT 1; exit 3"}, R"(PORT (\d+))");
  ASSERT_TRUE(peer.wait_exit(5));
  EXPECT_EQ(WEXITSTATUS(peer.exit_status()), 3);
}

TEST(PeerProcessWithoutPort, ReadyPatternWaitsForItsLineAndLeavesThePeerRunning) {
  pid_t pid = -1;
  {
    peer_process_t peer({"/bin/sh", "-c", "echo booting; sleep 0.2; echo 'boot ok' >&2; exec sleep 60"},
                        until_output_t{R"(boot (ok|failed))", 10});
    EXPECT_EQ(peer.port(), 0);
    pid = peer.pid();
    EXPECT_TRUE(alive(pid));
    // Both streams share one pipe, which keeps the lines in the order they were written.
    EXPECT_THAT(peer.output(), testing::HasSubstr("booting\nboot ok"));
  }
  EXPECT_FALSE(alive(pid));
}

TEST(PeerProcessWithoutPort, MissingReadyLineFailsWithinItsBoundShowsTheOutputAndStopsThePeer) {
  const std::string pidFile = testing::TempDir() + "peer_process_pid_" + std::to_string(::getpid());
  const auto start = std::chrono::steady_clock::now();
  try {
    // The constructor throws, leaving no object to ask for pid(), so the shell records its own id,
    // which exec keeps.
    peer_process_t peer({"/bin/sh", "-c", "echo $$ > " + pidFile + "; echo still waiting; exec sleep 60"},
                        until_output_t{"never printed", 1});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("never printed"));
    EXPECT_THAT(e.what(), testing::HasSubstr("still waiting"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(8));
  pid_t pid = -1;
  std::ifstream(pidFile) >> pid;
  std::remove(pidFile.c_str());
  // An unread file leaves -1, which kill() would take as every process it may signal.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(alive(pid));
}

TEST(PeerProcessWithoutPort, PeerThatEndsBeforeItsReadyLineIsSeenAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(peer_process_t({"/bin/sh", "-c", "echo giving up; exit 1"}, until_output_t{"ready", 30}),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5));
}

TEST(PeerProcessWithoutPort, NoWaitReturnsAtOnceAndTheTestWatchesThePeer) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  {
    peer_process_t silent({"sleep", "60"}, no_wait);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5));
    EXPECT_EQ(silent.port(), 0);
    pid = silent.pid();
    EXPECT_TRUE(alive(pid));
    EXPECT_FALSE(silent.wait_exit(0));
  }
  EXPECT_FALSE(alive(pid));

  peer_process_t child({"/bin/sh", "-c", "echo done here; exit 7"}, no_wait);
  ASSERT_TRUE(child.wait_exit(5));
  EXPECT_EQ(WEXITSTATUS(child.exit_status()), 7);
  // The exit can be noticed before the reader thread has taken the last line, hence a bounded
  // wait.
  EXPECT_TRUE(child.wait_for("done here", 5));

  // The fork succeeds and only execvp fails, in the child, so the constructor does not throw.
  peer_process_t missing({"/nonexistent/program"}, no_wait);
  ASSERT_TRUE(missing.wait_exit(5));
  EXPECT_EQ(WEXITSTATUS(missing.exit_status()), 127);
}

}  // namespace
