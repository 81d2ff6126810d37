// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded tool runner the tests run their tools with: the status and
// what was printed, a tool that outlives its limit ended with everything it
// started, and output past the cap dropped while the tool still ends.
#include "tests/support/tool_run.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::run_tool;
using testsupport::tool_limits_t;

TEST(ToolRun, GivesTheExitStatusAndWhatWasPrintedWithOrWithoutTheErrors) {
  const struct {
    const char* command;
    bool withErrors;
    int status;
    const char* printed;
  } cases[] = {
      {"echo out; echo err >&2", true, 0, "out\nerr\n"},
      {"echo out; echo err >&2", false, 0, "out\n"},
      {"printf partial; exit 3", true, 3, "partial"},
      {"kill -9 $$", true, -1, ""},
      {"/nonexistent/tool", false, 127, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int status = 99;
    tool_limits_t limits;
    limits.withErrors = c.withErrors;
    EXPECT_EQ(run_tool(c.command, &status, limits), c.printed);
    EXPECT_EQ(status, c.status);
  }
}

TEST(ToolRun, AToolPastItsLimitEndsWithWhatItStartedAndStatusMinusOne) {
  testsupport::temp_dir_t dir;
  const std::string pidFile = dir / "child.pid";
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  // The child in the background holds the output open: the whole group goes.
  const std::string printed =
      run_tool("sleep 300 & echo $! > '" + pidFile + "'; echo started; wait", &status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(30));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(printed, "started\n");
  const pid_t child = static_cast<pid_t>(std::stol(testsupport::read_file(pidFile)));
  // Gone, or a zombie no one has reaped yet: never running on.
  const auto running = [child] {
    const std::string stat = testsupport::read_file("/proc/" + std::to_string(child) + "/stat");
    const auto state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
  };
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    stopped = !running();
    if (!stopped) ::usleep(10000);
  }
  EXPECT_TRUE(stopped) << "the background child " << child << " runs on";
}

TEST(ToolRun, OutputPastTheCapIsDroppedAndTheToolStillEnds) {
  int status = -1;
  tool_limits_t limits;
  limits.outputCap = 1000;
  const std::string printed = run_tool("head -c 5000000 /dev/zero | tr '\\0' x", &status, limits);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, std::string(1000, 'x'));
}

}  // namespace
