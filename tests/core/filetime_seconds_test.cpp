// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "core/io/filetime.h"
#include "core/util/date_time.h"

namespace {

// Sets TZ for the scope, in the form both C run-times read, and restores it.
class zone_scope_t {
 public:
  explicit zone_scope_t(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    Set(zone);
  }
  ~zone_scope_t() { Set(m_had ? m_old.c_str() : ""); }
  zone_scope_t(const zone_scope_t&) = delete;
  zone_scope_t& operator=(const zone_scope_t&) = delete;

 private:
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone);
    _tzset();
#else
    if (*zone)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }
  bool m_had = false;
  std::string m_old;
};

FILETIME Ticks(std::uint64_t value) { return util::filetime_from_value(value); }

std::uint64_t TicksOf(std::int64_t seconds) {
  return util::kFiletimeUnixEpoch + static_cast<std::uint64_t>(seconds) * util::kFiletimeTicksPerSecond;
}

// A winter and a summer time of a zone with daylight saving: both come out
// as the same UTC seconds, whatever season it is now.
TEST(FileTimeSeconds, BothSeasonsGiveUtcSecondsInAZoneWithDaylightSaving) {
  zone_scope_t zone("CET-1CEST");
  struct row_t {
    const char* what;
    std::int64_t seconds;
  };
  for (const row_t& row : {row_t{"2024-01-15 12:00:00 UTC", 1705320000}, row_t{"2024-07-15 12:00:00 UTC", 1721044800},
                           row_t{"2023-10-29 01:30:00 UTC (the hour repeated locally)", 1698543000}}) {
    const util::CDateTime time(Ticks(TicksOf(row.seconds)));
    EXPECT_EQ(time.GetTime(), row.seconds) << row.what;
    EXPECT_EQ(util::filetime_value(time.ToFileTime()), TicksOf(row.seconds)) << row.what;
  }
}

TEST(FileTimeSeconds, FractionsOfASecondRoundDown) {
  const std::uint64_t almost = util::kFiletimeTicksPerSecond - 1;
  EXPECT_EQ(util::CDateTime(Ticks(TicksOf(1705320000) + almost)).GetTime(), 1705320000);
}

TEST(FileTimeSeconds, AnUnsetTimeGivesAZeroFileTime) {
  EXPECT_EQ(util::filetime_value(util::CDateTime().ToFileTime()), 0u);
}

}  // namespace
