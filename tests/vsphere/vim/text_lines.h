// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Checks on failure texts and log text of the vSphere client's tests.
namespace testsupport {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The outermost line of a failure text: what the caller sees on top.
inline bool ends_with_line(const std::string& text, const std::string& line) {
  const std::string tail = "\n" + line;
  return text == line ||
         (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
}

}  // namespace testsupport
