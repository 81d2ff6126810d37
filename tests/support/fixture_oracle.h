// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <map>
#include <memory>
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

// The folder in which `tests/fixtures/<script> DIR` left the reference's own
// output for a test to read back. The Linux build runs the script once per
// process into a scratch folder. A test under wine starts no Linux program:
// a Linux step before the tests (extract_reference_step in
// tests/fixtures/oracle_cases.cmake) wrote it into the folder's build folder.
inline std::string reference_dir(const std::string& folder, const std::string& script) {
  const std::string stem = script.substr(0, script.rfind('.'));
#ifdef _WIN32
  return std::string(EXTRACT_BINARY_DIR) + "/tests/" + folder + "/references/" + stem;
#else
  static std::map<std::string, std::unique_ptr<temp_dir_t>> made;
  std::unique_ptr<temp_dir_t>& dir = made[folder + "/" + stem];
  if (!dir) {
    dir = std::make_unique<temp_dir_t>();
    int status = -1;
    const std::string command = "/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/" + script +
                                "' '" + dir->path() + "' 2>&1";
    const std::string output = run(command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << output;
  }
  return dir->path();
#endif
}

}  // namespace testsupport
