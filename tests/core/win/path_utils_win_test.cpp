// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "core/posix/path_utils.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks PathUtils::exists and PathUtils::rename on Windows paths in a temporary folder, with the
// messages of their refusals. The steps build on each other: a.txt is moved to b.txt halfway
// through, and the later checks need that state.
TEST(PathUtilsWin, ExistsAndRenameWithTheirRefusals) {
  testsupport::temp_dir_t dir;
  const std::string from = wintest::WinPathOf(dir, "a.txt");
  const std::string to = wintest::WinPathOf(dir, "sub/b.txt");
  testsupport::write_file(dir / "a.txt", "a");
  EXPECT_TRUE(PathUtils::exists(from));
  EXPECT_TRUE(PathUtils::exists(dir.path()));
  EXPECT_FALSE(PathUtils::exists(to));
  // Compares the 17 characters of the first line, line break included; what follows is left open.
  EXPECT_EQ(testsupport::what_of([] { PathUtils::exists(""); }).substr(0, 17), "Path is not set.\n");

  // Into a missing folder: the system's refusal with both paths.
  const std::string failed = testsupport::what_of([&] { PathUtils::rename(from, to); });
  EXPECT_NE(failed.find("Failed to rename file from [" + from + "] to [" + to + "]."), std::string::npos) << failed;
  const std::string moved = wintest::WinPathOf(dir, "b.txt");
  PathUtils::rename(from, moved);
  EXPECT_FALSE(PathUtils::exists(from));
  EXPECT_EQ(testsupport::read_file(dir / "b.txt"), "a");
  // A rename onto itself passes although the target exists, which is refused for two different
  // paths further down.
  EXPECT_NO_THROW(PathUtils::rename(moved, moved));
  // The earlier move took a.txt away, so the source is missing now.
  EXPECT_EQ(testsupport::first_msg_of([&] { PathUtils::rename(from, moved); }),
            "Can't rename file from [" + from + "] to [" + moved + "]: Source path is not exist.");
  testsupport::write_file(dir / "c.txt", "c");
  EXPECT_EQ(testsupport::first_msg_of([&] { PathUtils::rename(wintest::WinPathOf(dir, "c.txt"), moved); }),
            "Can't rename file from [" + wintest::WinPathOf(dir, "c.txt") + "] to [" + moved +
                "]: Target path currently exist.");
  // The refused rename must not have touched the target.
  EXPECT_EQ(testsupport::read_file(dir / "b.txt"), "a");
}

}  // namespace
