// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include "tests/support/python_fixture.h"
#endif

namespace stgtest {

// Where the Windows build's fixture answers are kept for the processes of one test run.
inline std::string fixture_answer_dir() { return std::string(EXTRACT_BINARY_DIR) + "/tests/StgLib/fixture_answers"; }

// Thrown under wine when a fixture builder failed: the test ends there. Going on with an empty
// answer, an empty image indexed or parsed could crash the test program, which ended the run for
// every test after it. Not a std::exception, so that no catch of the test's own takes it for the
// failure it tests.
struct no_fixture_answer_t {};

// What tests/fixtures/<script> [leading arguments] IN OUT writes to OUT for the input. The Linux
// build runs it at once. Under wine the builder runs on the Linux side, and its answer is kept by
// script, arguments and input for the run's other test processes (a setup step of the run clears
// them, tests/StgLib/CMakeLists.txt).
inline std::string python_fixture(const std::string& script, const std::string& input,
                                  const std::string& leadingArguments = "") {
#ifdef _WIN32
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](const std::string& bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (int i = 0; i < 8; ++i) hash = (hash ^ ((bytes.size() >> (8 * i)) & 0xFF)) * 1099511628211ull;
  };
  mix(script);
  mix(leadingArguments);
  mix(input);
  char key[17];
  std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(hash));
  const std::filesystem::path dir = fixture_answer_dir();
  const std::filesystem::path answer = dir / (std::string(key) + ".out");
  if (std::filesystem::exists(answer)) return testsupport::read_file(answer.string());
  std::filesystem::create_directories(dir);
  // Files of this call's own: another process may build the same answer at the same time.
  const std::string scratch = testsupport::linux_side_scratch("fixture-" + std::string(key));
  testsupport::write_file(scratch + ".in", input);
  const std::string command = "/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/" + script +
                              "' " + leadingArguments + " '" + scratch + ".in' '" + scratch + ".out'";
  int status = -1;
  const std::string output = testsupport::run_linux(command, &status, 120);
  std::error_code ignored;
  std::filesystem::remove(scratch + ".in", ignored);
  if (status != 0) {
    std::filesystem::remove(scratch + ".out", ignored);
    ADD_FAILURE() << command << " failed (" << status << "):\n" << output;
    throw no_fixture_answer_t();
  }
  const std::string bytes = testsupport::read_file(scratch + ".out");
  std::filesystem::rename(scratch + ".out", answer, ignored);
  std::filesystem::remove(scratch + ".out", ignored);
  return bytes;
#else
  return testsupport::run_python_fixture(script, input, leadingArguments);
#endif
}

}  // namespace stgtest
