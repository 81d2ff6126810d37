// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/posix/errno_exc.h"

namespace {

TEST(UserName, NamesTheRealUser) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(util::get_current_user_name(), entry->pw_name);
}

TEST(UserName, UnknownUserIdFailsWithItsNumber) {
  const uid_t unknown = 3999999999u;
  ASSERT_EQ(::getpwuid(unknown), nullptr);
  try {
    util::get_user_name(unknown);
    ADD_FAILURE();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_lines().back().text, "Unable to call getpwuid for uid [3999999999]");
  }
}

}  // namespace
