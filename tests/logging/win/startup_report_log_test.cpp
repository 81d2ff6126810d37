// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up report in the process log: the lines between the braces
// stand one step deeper, through the log's own indent scope.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/win/startup_report.h"
#include "core/win/windows_api.h"
#include "logging/core_services.h"
#include "tests/logging/log_capture.h"

namespace {

// The column at which the text of the first line ending with `end` starts.
std::size_t ColumnOf(const std::string& log, const std::string& end) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
      return line.size() - end.size();
  }
  return std::string::npos;
}

TEST(StartupReportLog, TheBlockBetweenTheBracesIsIndentedOneStep) {
  logging::InstallCoreServices();
  log_capture_t log;
  win::WriteStartupReport();
  const std::string text = log.text();
  const std::size_t open = ColumnOf(text, "{");
  ASSERT_NE(open, std::string::npos) << text;
  EXPECT_EQ(ColumnOf(text, "Extract."), open + 2) << text;
  EXPECT_GT(ColumnOf(text, "PID: " + std::to_string(GetCurrentProcessId())), open) << text;
  EXPECT_EQ(ColumnOf(text, "}"), open) << text;
}

}  // namespace
