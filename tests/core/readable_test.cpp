// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/readable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

TEST(Readable, SizeWithBinaryUnit) {
  const struct {
    std::uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1023, "1023"},
      {1024, "1.000 KiB"},
      {1536, "1.500 KiB"},
      {1048575, "1023.999 KiB"},
      {MiB, "1.000 MiB"},
      {5 * GiB + GiB / 4, "5.250 GiB"},
      {TiB, "1.000 TiB"},
      {2048 * TiB, "2048.000 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::size_to_str(c.size), c.text) << c.size;
}

TEST(Readable, SizeBreakdownIntoBinaryGroups) {
  const struct {
    std::uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0"},
      {5, "5 (5)"},
      {1024, "1 Kb,0 (1024)"},
      {1536, "1 Kb,512 (1536)"},
      {MiB, "1 Mb,0 Kb,0 (1048576)"},
      {TiB + 3 * GiB + 7, "1 Tb,3 Gb,0 Mb,0 Kb,7 (1102732853255)"},
      // The Tb group is the last one and shows its count modulo 1024.
      {1024 * TiB, "0 Tb,0 Gb,0 Mb,0 Kb,0 (1125899906842624)"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::size_to_breakdown_str(c.size), c.text) << c.size;
  // The size text of file-system logs differs only for 0.
  EXPECT_EQ(util::to_size_str(0), "(0)");
  for (const auto& c : cases) {
    if (c.size != 0) {
      EXPECT_EQ(util::to_size_str(c.size), c.text) << c.size;
    }
  }
}

TEST(Readable, ThousandsSeparators) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, ""},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {1000007, "1,000,007"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::to_str_thousands(c.value), c.text) << c.value;
    EXPECT_EQ(util::to_str_thousands_or_zero(c.value), c.value == 0 ? std::string("0") : std::string(c.text))
        << c.value;
  }
}

TEST(Readable, DurationInTwoLargestUnits) {
  const std::uint64_t second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {
      {0, "0 msec"},
      {500, "500 msec"},
      {1000, "1000 msec"},  // an amount equal to the divisor is not carried
      {1001, "1 second(s) and 1 msec"},
      {1500, "1 second(s) and 500 msec"},
      {60 * second, "60 second(s)"},
      {61000, "1 minute(s) and 1 second(s)"},
      {120000, "2 minute(s)"},
      {hour, "60 minute(s)"},
      {day + hour + minute + second, "1 day(s) and 1 hour(s)"},
      {30 * day + 5, "30 day(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::duration_to_str(c.ms), c.text) << c.ms;
}

TEST(Readable, DurationsInClockForm) {
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00.000"},
      {30000, "00:00:30.000"},
      {86399999, "23:59:59.999"},
      {86400000, "1 d 00:00:00.000"},
      {1814400000, "21 d 00:00:00.000"},
      {90061001, "1 d 01:01:01.001"},
      {UINT64_MAX, "213503982334 d 14:25:51.615"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::duration_to_clock_str(c.ms), c.text) << c.ms;
}

TEST(Readable, NumbersFoldedIntoRanges) {
  const struct {
    std::vector<std::uint64_t> numbers;
    const char* text;
  } cases[] = {
      {{}, ""},           {{4}, "4"},
      {{1, 3}, "1, 3"},   {{1, 2}, "1-2"},
      {{7, 6, 5}, "5-7"}, {{5, 3, 1, 2, 9}, "1-3, 5, 9"},
      {{2, 2}, "2, 2"},   {{UINT64_MAX, UINT64_MAX - 1, 0}, "0, 18446744073709551614-18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ranges_to_str(c.numbers), c.text);
}

}  // namespace
