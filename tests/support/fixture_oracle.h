// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/python_fixture.h"
#endif

namespace testsupport {

// Where the Windows build's cases of one test folder wait for their check.
inline std::string oracle_case_dir(const std::string& folder) {
  return std::string(EXTRACT_BINARY_DIR) + "/tests/" + folder + "/oracle_cases";
}

// Holds an output of ours against a reference in tests/fixtures: the script,
// run as `<script> <leading arguments> IN OUT` over `input`, must write
// exactly `expected`. The Linux build runs it at once. A test under wine
// starts no Linux program: the Windows build leaves the case in the
// folder's case directory, and a Linux step after the test run
// (tests/fixtures/oracle_cases.py) runs and compares every case there.
// Cases are named by test and order, so a rerun replaces its own; each file
// is renamed into place whole, so the check never reads half a case.
inline void expect_fixture_writes(const std::string& folder, const std::string& script,
                                  const std::string& leadingArguments, const std::string& input,
                                  const std::string& expected) {
#ifdef _WIN32
  static std::map<std::string, int> counts;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  name += "." + std::to_string(counts[name]++);
  const std::filesystem::path dir = oracle_case_dir(folder);
  std::filesystem::create_directories(dir);
  const auto place = [&](const std::string& suffix, const std::string& bytes) {
    const std::string whole = (dir / (name + suffix)).string();
    write_file(whole + ".part", bytes);
    std::filesystem::rename(whole + ".part", whole);
  };
  place(".in", input);
  place(".expected", expected);
  place(".case", script + "\n" + leadingArguments + "\n");
#else
  EXPECT_EQ(run_python_fixture(script, input, leadingArguments), expected) << script << " " << leadingArguments;
#endif
}

}  // namespace testsupport
