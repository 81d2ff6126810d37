// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace testsupport {

// Runs tests/fixtures/<script> [leading arguments] IN OUT with the system's
// Python and returns the bytes it wrote to OUT (empty, with a test failure,
// when it failed).
// Under wine there is no Python: the test fails, naming the script; such
// bytes come from a Linux step before the tests (fixture_oracle.h).
#ifdef _WIN32
inline std::string run_python_fixture(const std::string& script, const std::string&, const std::string& = "") {
  ADD_FAILURE() << "tests/fixtures/" << script << " runs on the Linux side only";
  return std::string();
}
#else
inline std::string run_python_fixture(const std::string& script, const std::string& input,
                                      const std::string& leadingArguments = "") {
  temp_dir_t dir;
  write_file(dir / "in", input);
  const std::string command = "/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/" + script +
                              "' " + leadingArguments + " '" + (dir / "in") + "' '" + (dir / "out") + "' 2>&1";
  int status = -1;
  const std::string output = run(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0 ? read_file(dir / "out") : std::string();
}
#endif

}  // namespace testsupport
