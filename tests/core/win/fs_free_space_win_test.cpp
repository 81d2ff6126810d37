// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/fs_free_space.h"
#include "core/util/readable.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FsFreeSpaceWin, TheFolderCheckPassesWhatFitsAndNamesWhatDoesNot) {
  testsupport::temp_dir_t dir;
  const std::uint64_t available = std::filesystem::space(dir.path()).available;
  // More than 1 MiB must be free, or the second check below could not pass.
  ASSERT_GT(available, 1u << 20);
  EXPECT_NO_THROW(util::fs_check_free_space(dir.path(), 0));
  EXPECT_NO_THROW(util::fs_check_free_space(dir.path(), 1u << 20));
  // Four times the free space plus 1 TiB stays out of reach even if other programs free space in
  // the meantime.
  const std::uint64_t tooMuch = available * 4 + (1ull << 40);
  const std::string text = testsupport::first_msg_of([&] { util::fs_check_free_space(dir.path(), tooMuch); });
  const std::string expected = "Insufficient disk space. Folder: [" + dir.path() + "]. Requested space: [" +
                               util::to_str_thousands(tooMuch) + "]. Available free space: [";
  // Only the text before the available amount is compared, since that number can change between
  // the calls.
  EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

}  // namespace
