// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "StgLib/stglib/stg_path.h"
#include "tests/support/temp_dir.h"

namespace restoretest {

inline std::vector<stglib::CStgPath> storage_paths(const std::vector<std::string>& texts) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& text : texts) paths.emplace_back(text);
  return paths;
}

// Byte for byte, through cmp.
inline bool files_equal(const std::string& a, const std::string& b) {
  int status = -1;
  testsupport::run("cmp -s '" + a + "' '" + b + "'", &status);
  return status == 0;
}

}  // namespace restoretest
