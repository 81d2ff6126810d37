// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cloud/rest_helpers.h"

namespace {

// The Windows program's own texts, whatever mingw's runtime says.
TEST(WinStrToUInt64, FailuresCarryTheWindowsTexts) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"x1", "invalid stoull argument"},
      {"", "invalid stoull argument"},
      {"18446744073709551616", "stoull argument out of range"},
      {" -1", "stoull argument out of range"},
  };
  for (const auto& c : cases) {
    try {
      amazon_rest::StrToUInt64(c.text);
      ADD_FAILURE() << "'" << c.text << "' was read";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << "'" << c.text << "'";
    }
  }
}

}  // namespace
