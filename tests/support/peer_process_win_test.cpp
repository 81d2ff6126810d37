// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows half of the peer starter, with a child of the test's own:
// the port or a ready line read from its output, no wait at all, standard
// input, arguments as the child reads them, and the stop by process handle.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/peer_process.h"

namespace {

using testing::HasSubstr;
using testsupport::no_wait;
using testsupport::peer_process_t;
using testsupport::until_output_t;

std::string Child() { return std::string(EXTRACT_BINARY_DIR) + "/tests/support/peer_child.exe"; }

std::vector<std::string> ChildWith(std::vector<std::string> steps) {
  steps.insert(steps.begin(), Child());
  return steps;
}

// A handle of our own to the peer's process, which outlives the peer object.
class process_watch_t {
 public:
  explicit process_watch_t(HANDLE process) {
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &m_handle, SYNCHRONIZE, FALSE, 0);
  }
  ~process_watch_t() {
    if (m_handle != nullptr) CloseHandle(m_handle);
  }
  bool running() const { return WaitForSingleObject(m_handle, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE m_handle = nullptr;
};

TEST(PeerProcessWin, ReadsThePortFromEitherOutputAndStopsByProcessHandle) {
  std::unique_ptr<process_watch_t> watch;
  {
    peer_process_t peer(ChildWith({"out:starting", "err:ready on port 4567", "sleep:60000"}), R"(port (\d+))");
    EXPECT_EQ(peer.port(), 4567);
    EXPECT_NE(peer.pid(), 0u);
    watch = std::make_unique<process_watch_t>(peer.process_handle());
    EXPECT_TRUE(watch->running());
    EXPECT_THAT(peer.output(), HasSubstr("starting"));
  }
  EXPECT_FALSE(watch->running());
}

TEST(PeerProcessWin, ReadyLineOrItsAbsenceWithinTheBound) {
  {
    peer_process_t peer(ChildWith({"out:booting", "sleep:200", "out:boot ok", "sleep:60000"}),
                        until_output_t{R"(boot (ok|failed))", 10});
    EXPECT_EQ(peer.port(), 0);
    EXPECT_THAT(peer.output(), HasSubstr("booting\nboot ok"));
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    peer_process_t peer(ChildWith({"out:still waiting", "sleep:60000"}), until_output_t{"never printed", 1});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("still waiting"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(8));
  // A child that ends before its ready line is seen at once.
  const auto early = std::chrono::steady_clock::now();
  EXPECT_THROW(peer_process_t(ChildWith({"out:giving up", "exit:1"}), until_output_t{"ready", 30}),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - early, testsupport::seconds_bound(5));
}

TEST(PeerProcessWin, NoWaitLeavesTheChildToTheTest) {
  peer_process_t child(ChildWith({"out:done here", "exit:7"}), no_wait);
  ASSERT_TRUE(child.wait_exit(5));
  EXPECT_EQ(child.exit_code(), 7);
  EXPECT_TRUE(child.wait_for("done here", 5));

  peer_process_t missing({std::string(EXTRACT_BINARY_DIR) + "/no/such/program.exe"}, no_wait);
  ASSERT_TRUE(missing.wait_exit(5));
  EXPECT_EQ(missing.exit_code(), 127);
  EXPECT_THAT(missing.output(), HasSubstr("CreateProcessW failed"));
}

TEST(PeerProcessWin, StandardInputAndArgumentsReachTheChildAsWritten) {
  peer_process_t echo(ChildWith({"echo-stdin"}), no_wait);
  echo.write_stdin("hello\n");
  echo.close_stdin();
  ASSERT_TRUE(echo.wait_exit(5));
  EXPECT_EQ(echo.exit_code(), 0);
  EXPECT_TRUE(echo.wait_for("hello", 5));

  const std::string awkward = R"(out:a b "c" d\ e\\ "f\")";
  peer_process_t quoted(ChildWith({awkward, "out:", "out:tail\\"}), no_wait);
  ASSERT_TRUE(quoted.wait_exit(5));
  EXPECT_EQ(quoted.exit_code(), 0);
  quoted.wait_for("tail", 5);
  EXPECT_EQ(quoted.output(), awkward.substr(4) + "\n\ntail\\\n");
}

}  // namespace
