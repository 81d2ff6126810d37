// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/python_fixture.h"
#endif

namespace stgtest {

// Where the Windows build's fixture requests and their answers wait.
inline std::string fixture_answer_dir() { return std::string(EXTRACT_BINARY_DIR) + "/tests/StgLib/fixture_answers"; }

// Thrown under wine when a test asks what has no answer (none yet, or the builder failed on it):
// the test ends there. Going on with an empty answer, an empty image indexed or parsed could crash
// the test program, which ended the run (and the Linux step's round) for every test after it. Not
// a std::exception, so that no catch of the test's own takes it for the failure it tests.
struct no_fixture_answer_t {};

// What tests/fixtures/<script> [leading arguments] IN OUT writes to OUT for the input. The Linux
// build runs it at once. A test under wine starts no Linux program: it takes the answer a Linux
// step left for the same script, arguments and input, and without one leaves its request for that
// step and fails, ending with no_fixture_answer_t. The steps (tests/StgLib/CMakeLists.txt) run
// the tests that ask, then answer what they asked, a few times over, since an input may hold bytes
// an earlier answer gave.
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
  const std::filesystem::path refusal = dir / (std::string(key) + ".err");
  if (std::filesystem::exists(refusal)) {
    ADD_FAILURE() << testsupport::read_file(refusal.string());
    throw no_fixture_answer_t();
  }
  std::filesystem::create_directories(dir);
  const auto place = [&](const std::string& suffix, const std::string& bytes) {
    const std::string whole = (dir / (std::string(key) + suffix)).string();
    testsupport::write_file(whole + ".part", bytes);
    std::filesystem::rename(whole + ".part", whole);
  };
  place(".in", input);
  // The asking tests, which the step runs again once it has the answer: every test that asked the
  // same, or the ones after the first would wait for the step's next run of all tests.
  const testing::TestInfo* asking = testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = asking ? std::string(asking->test_suite_name()) + "." + asking->name() : std::string();
  const std::string request = (dir / (std::string(key) + ".case")).string();
  std::string tests = std::filesystem::exists(request) ? testsupport::read_file(request) : std::string();
  const std::string head = script + "\n" + leadingArguments + "\n";
  tests = tests.rfind(head, 0) == 0 ? tests.substr(head.size()) : std::string();
  if (("\n" + tests).find("\n" + test + "\n") == std::string::npos) tests += test + "\n";
  place(".case", head + tests);
  ADD_FAILURE() << "No answer yet of " << script << " " << leadingArguments << " for request " << key << " in "
                << dir.string();
  throw no_fixture_answer_t();
#else
  return testsupport::run_python_fixture(script, input, leadingArguments);
#endif
}

}  // namespace stgtest
