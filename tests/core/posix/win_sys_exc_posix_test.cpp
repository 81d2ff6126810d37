// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"

namespace {

// This build has no system texts for Windows codes: the code names itself.
TEST(WinSysExcPosix, TextsNameTheCode) {
  const exc::win_sys_exc_t e("Failed to read the device.", 5);
  ASSERT_EQ(e.get_lines().size(), 3u);
  EXPECT_EQ(e.get_lines()[0].text, "Win32 error 5");
  EXPECT_EQ(exc::CNtStatusExc("Failed.", 0xC000000Du).get_lines()[1].text, "Unknown error 0xD000000D");
}

}  // namespace
