// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/system_description.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/channels.h"
#include "tests/logging/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::temp_dir_t;
using testsupport::write_file;

// The block that LogSystemDescription writes to the log is captured and compared line by line.
// Files with known content take the place of the system's cpuinfo and meminfo, and the kernel
// lines are built from the test's own uname call. The capture has to exist before the block is
// logged.
std::vector<std::string> Describe(const std::string& cpuinfo, const std::string& meminfo) {
  log_capture_t log;
  LogSystemDescription(cpuinfo, meminfo);
  return test::log_lines(log);
}

std::vector<std::string> UnameLines() {
  struct utsname names {};
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(uname(&names), 0);
  return {"  uname", std::string("    sysname : ") + names.sysname, std::string("    release : ") + names.release,
          std::string("    version : ") + names.version, std::string("    machine : ") + names.machine};
}

TEST(SystemDescription, BlockHoldsVersionPidKernelAndTheNonEmptyLinesOfBothFiles) {
  temp_dir_t dir;
  write_file(dir / "cpuinfo", "processor\t: 0\nmodel name\t: A\n\n\nprocessor\t: 1\n");
  write_file(dir / "meminfo", "MemTotal: 1 kB\nMemFree: 2 kB");  // no line end after the last line
  // The description is logged from within the test process, so the expected PID is the test's own.
  std::vector<std::string> expected = {"{", "  extract.", "  Extract version:6.0.0.0",
                                       "  PID:" + std::to_string(getpid())};
  for (const std::string& line : UnameLines()) expected.push_back(line);
  // Empty lines are dropped, tabs are kept, and the last line counts although no line end follows
  // it.
  for (const char* line : {"  cpuinfo", "    processor\t: 0", "    model name\t: A", "    processor\t: 1", "  meminfo",
                           "    MemTotal: 1 kB", "    MemFree: 2 kB", "}"}) {
    expected.emplace_back(line);
  }
  EXPECT_EQ(Describe(dir / "cpuinfo", dir / "meminfo"), expected);
}

TEST(SystemDescription, AFileThatCannotBeReadWritesItsTitleOnlyAndTheBlockStillCloses) {
  temp_dir_t dir;
  write_file(dir / "cpuinfo", "\nprocessor\t: 0\n");
  const std::vector<std::string> lines = Describe(dir / "cpuinfo", dir / "missing");
  // Stepping back four from the end is valid only with at least four lines, so a shorter block
  // must stop the test here.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"  cpuinfo", "    processor\t: 0", "  meminfo", "}"}));
}

TEST(SystemDescription, LinesAfterTheBlockAreNoLongerIndented) {
  log_capture_t log;
  // Neither file exists, so the indentation must be undone even when both have failed to open.
  LogSystemDescription("/nonexistent/cpuinfo", "/nonexistent/meminfo");
  logging::channels::general().info("after");
  const std::vector<std::string> lines = test::log_lines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after");
}

}  // namespace
