// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/fs_dirs.h"
#include "core/win/filesys.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using wintest::Wide;
using wintest::WinPathOf;

TEST(FsDirsWin, LevelsFromTheDriveRootListingAndRemoval) {
  testsupport::temp_dir_t dir;
  // Every level from "C:\" on: the drive's root and the existing folders are accepted.
  util::fs_create_directories(WinPathOf(dir, "a/b/c") + "\\");
  EXPECT_TRUE(util::filesys::FolderExists(Wide(WinPathOf(dir, "a/b/c"))));
  // The text after the last separator is not a level.
  util::fs_create_directories(WinPathOf(dir, "a/x/name"));
  EXPECT_TRUE(util::filesys::FolderExists(Wide(WinPathOf(dir, "a/x"))));
  EXPECT_FALSE(util::filesys::FileExists(Wide(WinPathOf(dir, "a/x/name"))));
  // The folder part ends at the last "/", as in the Linux build.
  util::fs_create_parent_folder(dir.path() + "/p/q/file.txt");
  EXPECT_TRUE(util::filesys::FolderExists(Wide(WinPathOf(dir, "p/q"))));

  // A file in the way of a level is accepted there; the next level fails under it.
  testsupport::write_file(dir / "a/plain", "x");
  const std::string text = testsupport::what_of([&] { util::fs_create_directories(WinPathOf(dir, "a/plain/sub/")); });
  EXPECT_NE(text.find("Failed to create directory '" + WinPathOf(dir, "a/plain/sub/") + "'"), std::string::npos)
      << text;

  testsupport::write_file(dir / "a/b/one.LOG", "1");
  testsupport::write_file(dir / "a/b/two.log", "2");
  testsupport::write_file(dir / "a/b/three.txt", "3");
  auto names = util::fs_get_filenames_list(WinPathOf(dir, "a/b"), std::string("log"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one.LOG", L"two.log"}));
  EXPECT_FALSE(util::fs_is_dir_empty(WinPathOf(dir, "a/b")));
  EXPECT_TRUE(util::fs_is_dir_empty(WinPathOf(dir, "a/b/c")));
  util::fs_remove_dir_recursive(WinPathOf(dir, "a"));
  EXPECT_FALSE(util::filesys::FolderExists(Wide(WinPathOf(dir, "a"))));
  EXPECT_EQ(testsupport::first_msg_of([&] { util::fs_remove_dir_recursive(WinPathOf(dir, "a")); }),
            "Path [" + WinPathOf(dir, "a") + "] not found");
}

// The long-path form is tested and removed where it points, not read as a
// path on the current drive.
TEST(FsDirsWin, LongPathFormsAreTestedAndRemovedInPlace) {
  testsupport::temp_dir_t dir;
  const std::string tree = util::filesys::FixPath(dir / "tree");
  util::fs_create_directories(tree + "\\a\\b\\");
  testsupport::write_file(dir / "tree/a/file", "x");
  EXPECT_FALSE(util::fs_is_dir_empty(tree + "\\a"));
  EXPECT_TRUE(util::fs_is_dir_empty(tree + "\\a\\b"));
  util::fs_remove_dir_recursive(tree);
  EXPECT_FALSE(util::filesys::FolderExists(Wide(WinPathOf(dir, "tree"))));
  EXPECT_EQ(testsupport::first_msg_of([&] { util::fs_remove_dir_recursive(tree); }), "Path [" + tree + "] not found");
}

}  // namespace
