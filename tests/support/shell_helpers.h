// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

// A path or argument single-quoted for the shell commands the program tests run.
inline std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file name of a path without its last extension.
inline std::string path_stem(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

inline bool same_file(const std::string& a, const std::string& b) {
  int status = -1;
  run("cmp -s " + shell_quoted(a) + " " + shell_quoted(b), &status);
  return status == 0;
}

}  // namespace testsupport
