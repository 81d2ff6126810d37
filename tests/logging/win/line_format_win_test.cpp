// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows time stamps: local time with milliseconds from the system.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/win/windows_api.h"
#include "logging/line_format.h"

namespace {

std::string Stamp(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof(text), "[%02d.%02d.%04d %02d:%02d:%02d.%03d] ", t.wDay, t.wMonth, t.wYear, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

TEST(LogLineLayoutWin, TheLongStampIsTheSystemsLocalTimeWithMilliseconds) {
  // Between two readings of the system's local time, as texts of one width.
  SYSTEMTIME before = {}, after = {};
  std::string stamp;
  GetLocalTime(&before);
  logging::format::line_format_t::write_time(stamp);
  GetLocalTime(&after);
  ASSERT_EQ(stamp.size(), Stamp(before).size());
  const auto sortable = [](const std::string& s) {
    // dd.mm.yyyy hh:mm:ss.mmm as yyyymmdd hh:mm:ss.mmm
    return s.substr(7, 4) + s.substr(4, 2) + s.substr(1, 2) + s.substr(11);
  };
  EXPECT_LE(sortable(Stamp(before)), sortable(stamp));
  EXPECT_LE(sortable(stamp), sortable(Stamp(after)));
}

}  // namespace
