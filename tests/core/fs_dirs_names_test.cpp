// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/fs_dirs.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace {

// The program sets no locale, so its folder helpers run in "C", where the
// locale cannot carry any name beyond ASCII: paths must not go through it.
TEST(FsDirsNames, NonAsciiFolderIsMadeTestedListedAndRemovedInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  testsupport::temp_dir_t dir;
  const std::wstring folder = util::utf8_to_wstr(dir.path()) + L"/\u00E9-\u6587";
  util::fs_create_directories(folder + L"/");
  ASSERT_TRUE(std::filesystem::is_directory(util::fs_path_from_wstr(folder)));
  EXPECT_TRUE(util::fs_is_dir_empty(folder));

  std::ofstream(util::fs_path_from_wstr(folder + L"/\u00E9-\u6587.log")) << "x";
  EXPECT_FALSE(util::fs_is_dir_empty(folder));
  EXPECT_EQ(util::fs_get_filenames_list(folder, L"log"), std::vector<std::wstring>{L"\u00E9-\u6587.log"});

  util::fs_remove_dir_recursive(folder);
  EXPECT_FALSE(std::filesystem::exists(util::fs_path_from_wstr(folder)));
}

}  // namespace
