// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// The built program, as CTest hands it to the tests in EXTRACT_BIN; empty
// when the test executable runs outside CTest.
inline std::string extract_program() {
  const char* path = std::getenv("EXTRACT_BIN");
  return path != nullptr ? path : "";
}

}  // namespace testsupport
