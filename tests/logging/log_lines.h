// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "tests/logging/log_capture.h"

namespace test {

// The captured lines without their time and thread fields, e.g.
// "WARN|text", "cli| text", ">>  |continuation".
inline std::vector<std::string> log_lines(const log_capture_t& log) {
  std::vector<std::string> lines;
  const std::string text = log.text();
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    const std::size_t fields = line.find("> ");
    lines.push_back(fields == std::string::npos ? line : line.substr(fields + 2));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
