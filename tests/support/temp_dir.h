// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/tool_run.h"

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_dir_t {
 public:
  // A random name the creation itself claims: a folder that exists already
  // is never taken over.
  temp_dir_t() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "extract-test-";
      for (int i = 0; i < 10; ++i) name += kDigits[random() % 36];
      const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        m_path = candidate.generic_string();
        return;
      }
    }
    ADD_FAILURE() << "no temporary folder could be made";
  }
  ~temp_dir_t() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// The process's working folder moved for a scope and put back after it, so
// the tests after it start where they would have.
class working_folder_t {
 public:
  explicit working_folder_t(const std::string& folder) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~working_folder_t() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
  }
  working_folder_t(const working_folder_t&) = delete;
  working_folder_t& operator=(const working_folder_t&) = delete;

 private:
  std::filesystem::path m_previous;
};

// Read in one piece of the size the file reports, then whatever follows it
// (files of /proc report no size).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in) bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes;
}

// A file that cannot be written fails the test's set-up, not some later check.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Links count as they are, not as what they point to.
inline bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

#ifndef _WIN32
// Runs a shell command and returns its standard output; the exit status goes
// to `status`. Bounded as every tool run is, with room for the program's own
// longest runs. Not in the Windows build: its tests start no Linux programs.
inline std::string run(const std::string& command, int* status = nullptr) {
  tool_limits_t limits;
  limits.seconds = 900;
  limits.withErrors = false;
  return run_tool(command, status, limits);
}
#endif

}  // namespace testsupport
