// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/nano_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace nano_time_test {

using synch::CNanoTime;

TEST(NanoTime, FactoriesScaleTheirUnits) {
  EXPECT_EQ(CNanoTime::FromMinutes(2)->GetNanoseconds(), 120000000000u);
  EXPECT_EQ(CNanoTime::FromHours(1)->GetNanoseconds(), 3600000000000u);
  EXPECT_EQ(CNanoTime::FromSeconds(3)->GetNanoseconds(), 3000000000u);
  EXPECT_EQ(CNanoTime::FromMilliseconds(4)->GetNanoseconds(), 4000000u);
  EXPECT_EQ(CNanoTime::FromMicroseconds(5)->GetNanoseconds(), 5000u);
  EXPECT_EQ(CNanoTime::FromNanoseconds(6)->GetNanoseconds(), 6u);
  EXPECT_EQ(CNanoTime::FromSeconds(-1)->GetNanoseconds(), static_cast<std::uint64_t>(-1000000000LL));
  EXPECT_DOUBLE_EQ(CNanoTime(1500000000).ToSeconds(), 1.5);
  EXPECT_EQ(CNanoTime().GetNanoseconds(), 0u);
}

TEST(NanoTime, CompareAndDistance) {
  const auto five = CNanoTime::FromSeconds(5);
  const auto seven = CNanoTime::FromSeconds(7);
  EXPECT_EQ(five->Compare(*seven), -1);
  EXPECT_EQ(seven->Compare(*five), 1);
  EXPECT_EQ(five->Compare(*CNanoTime::FromSeconds(5)), 0);
  EXPECT_EQ(CNanoTime::Distance(*five, *seven)->GetNanoseconds(), 2000000000u);
  EXPECT_EQ(CNanoTime::Distance(*seven, *five)->GetNanoseconds(), 2000000000u);
  EXPECT_EQ(CNanoTime::Distance(*five, *five)->GetNanoseconds(), 0u);
}

TEST(NanoTime, NowIsTheTimeOfDayInMicroseconds) {
  const auto before = static_cast<std::uint64_t>(time(nullptr));
  const auto now = CNanoTime::Now();
  EXPECT_EQ(now->GetNanoseconds() % 1000, 0u);
  EXPECT_GE(now->GetNanoseconds() / 1000000000u, before);
  CNanoTime later;
  later.SetNow();
  EXPECT_GE(later.Compare(*now), 0);
}

TEST(NanoTime, FileTimesBecomeNanosecondsSince1970) {
  struct row_t {
    std::uint64_t fileTime;
    std::uint64_t nanoseconds;
  };
  const row_t rows[] = {
      {0, 0},                                        // no time stays 0
      {9, 0},                                        // below a microsecond
      {116444736000000000ULL, 0},                    // 1970-01-01 00:00
      {116444736000000000ULL + 15, 1000},            // 1.5 us: whole microseconds only
      {116444736000000000ULL + 12345678, 1234567000},
      // 2106-02-07 06:28:16 wraps the seconds to 0, the microseconds stay.
      {116444736000000000ULL + (std::uint64_t{1} << 32) * 10000000ULL + 70, 7000},
  };
  for (const row_t& row : rows) EXPECT_EQ(CNanoTime::FromFileTime(row.fileTime), row.nanoseconds) << row.fileTime;
}

}  // namespace nano_time_test
