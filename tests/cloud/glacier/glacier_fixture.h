// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <fstream>
#include <sstream>
#include <string>

namespace glaciertest {

// A small document of tests/fixtures/cloud/glacier/, parsed.
inline web::json::value Fixture(const std::string& name) {
  // An EXPECT, not an ASSERT, because an ASSERT can't return from a function with a value; after a
  // missing or empty file the failure names it and parsing still runs.
  std::ifstream in(std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/glacier/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return web::json::value::parse(text.str());
}

}  // namespace glaciertest
