// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_path.h"
#include "tests/support/temp_dir.h"

namespace restoretest {

// Turns path texts into storage paths in the same order, duplicates kept, and compares two files
// whole in memory.
inline std::vector<stglib::CStgPath> storage_paths(const std::vector<std::string>& texts) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& text : texts) paths.emplace_back(text);
  return paths;
}

// Both there and equal byte for byte.
inline bool files_equal(const std::string& a, const std::string& b) {
  // The checks run first, so a missing file or a folder gives false and read_file is not reached.
  return std::filesystem::is_regular_file(a) && std::filesystem::is_regular_file(b) &&
         testsupport::read_file(a) == testsupport::read_file(b);
}

}  // namespace restoretest
