// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/errno_exc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(ErrnoExc, SystemTextThenContext) {
  posix::errno_exc_t e("POSIX: Failed to open file [%1].", "/no/such", ENOENT);
  ASSERT_EQ(e.get_lines().size(), 2u);
  EXPECT_EQ(e.get_lines()[0].text, std::strerror(ENOENT));
  EXPECT_EQ(e.get_lines()[1].text, "POSIX: Failed to open file [/no/such].");
  EXPECT_EQ(e.get_errno(), ENOENT);
  EXPECT_EQ(posix::errno_to_str(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(posix::errno_exc_t(EACCES).get_lines().size(), 1u);
  // glibc answers "Unknown error N" for numbers it has no text for; both forms name the number.
  EXPECT_NE(posix::errno_to_str(987654).find("987654"), std::string::npos);
}

TEST(ErrnoExc, CopiesKeepOrDropTheNumberAsDeclared) {
  posix::errno_exc_t e("ctx", EIO);
  EXPECT_EQ(e.clone_errno()->get_errno(), EIO);
  auto plain = e.clone();
  EXPECT_EQ(dynamic_cast<posix::errno_exc_t*>(plain.get()), nullptr);
  EXPECT_STREQ(plain->what(), e.what());
  try {
    e.rethrow();
  } catch (const posix::errno_exc_t& again) {
    EXPECT_EQ(again.get_errno(), EIO);
  }
}

}  // namespace
