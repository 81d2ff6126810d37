// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace s3test {

// A small document of tests/fixtures/cloud/s3/.
inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// <root>body</root>
inline std::string Doc(const std::string& root, const std::string& body) {
  return "<" + root + ">" + body + "</" + root + ">";
}

}  // namespace s3test
