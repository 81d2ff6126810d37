// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>

#include "core/posix/errno_exc.h"
#include "core/synch/locks.h"

namespace {

// Unlocks a critical section that this thread never locked, and expects an errno exception that
// carries EPERM and exactly two lines, the second of which says which action failed.
TEST(Locks, CriticalSectionUnlockWithoutLockThrowsErrno) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer reports the deliberate misuse itself";
#endif
  synch::CCriticalSection lock;
  try {
    lock.UnlockWrite();  // a recursive mutex reports EPERM for a non-owner
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), EPERM);
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_lines()[1].text, "Failed to unlock critical section");
  }
}

}  // namespace
