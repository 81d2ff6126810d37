// SPDX-License-Identifier: GPL-3.0-or-later
// The footer dump's creation time in both builds. Its time stamps lie within January 2000, where
// no time zone changes its offset, so the local time is 2000-01-01 00:00:00 plus the stamp in any
// zone the tests run in.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "disks/vhd/vhd_structures.h"

namespace {

using namespace disklib::vhd;

// The C library's time text, the day of the month padded with a blank: the Windows runtime's
// strftime has no "%e", and the line came out empty there.
TEST(VhdFooterDump, TheCreationTimeIsTheCLibrarysTimeTextInBothBuilds) {
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    std::uint32_t stamp;
    std::string time;
  } cases[] = {
      {0, "Sat Jan  1 00:00:00 2000"},
      {86400 + 3661, "Sun Jan  2 01:01:01 2000"},
      {9 * 86400 + 9 * 3600 + 5 * 60 + 7, "Mon Jan 10 09:05:07 2000"},
      {30 * 86400 + 23 * 3600 + 59 * 60 + 59, "Mon Jan 31 23:59:59 2000"},
  };
  for (const auto& c : cases) {
    const std::string text =
        detail::DumpFooter(*detail::MakeFixedFooter(1u << 30, 2080u << 16 | 16u << 8 | 63u, id, c.stamp));
    EXPECT_NE(text.find("\n Disk creation time       : " + c.time + "\n Disk geometry            : "),
              std::string::npos)
        << text;
  }
}

}  // namespace
