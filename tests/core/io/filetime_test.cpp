// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/filetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Checks conversion, ordering and text of a 64-bit time kept as two 32-bit halves and counted in
// units of 100 nanoseconds. Values are built from a whole number or from the halves, low one
// first, so that a lost carry or swapped halves show up.
FILETIME ft(std::uint32_t low, std::uint32_t high) { return FILETIME{low, high}; }

TEST(Filetime, UnixEpochAndTimevalConversion) {
  EXPECT_EQ(util::filetime_value(util::filetime_from_timeval(0, 0)), 116444736000000000ULL);
  // A second is 10000000 units and a microsecond 10, so (1, 2) adds 10000020.
  EXPECT_EQ(util::filetime_value(util::filetime_from_timeval(1, 2)), 116444736000000000ULL + 10000000 + 20);
  const FILETIME t = util::filetime_from_timeval(0, 0);
  EXPECT_EQ(t.dwLowDateTime, 0xD53E8000u);
  EXPECT_EQ(t.dwHighDateTime, 0x019DB1DEu);
}

TEST(Filetime, AddingMillisecondsCarriesIntoHighHalf) {
  // A millisecond is 10000 units, so this value lies exactly one below 2^32 and the addition must
  // carry.
  FILETIME t = util::filetime_from_value((std::uint64_t{1} << 32) - 10000);
  util::filetime_add_ms(t, 1);
  EXPECT_EQ(t.dwLowDateTime, 0u);
  EXPECT_EQ(t.dwHighDateTime, 1u);
}

TEST(Filetime, ComparisonsOrderHighHalfFirst) {
  // The smaller low half goes with the larger high half, so comparing low halves first would
  // reverse the order.
  const FILETIME a = ft(5, 1), b = ft(7, 0);
  EXPECT_FALSE(util::filetime_less(a, b));
  EXPECT_TRUE(util::filetime_greater(a, b));
  EXPECT_TRUE(util::filetime_less(b, a));
  EXPECT_TRUE(util::filetime_less_equal(a, a));
  EXPECT_FALSE(util::filetime_less_equal(a, b));
  EXPECT_TRUE(util::filetime_equal(a, ft(5, 1)));
  EXPECT_FALSE(util::filetime_equal(a, ft(5, 2)));
}

TEST(Filetime, TextShowsHalvesAsSigned32Bit) {
  EXPECT_EQ(util::filetime_to_string(ft(1, 2)), "1:2");
  // This is the lowest signed 32-bit value; each half is printed by itself, the low one first.
  EXPECT_EQ(util::filetime_to_string(ft(0x80000000u, 0)), "-2147483648:0");
  EXPECT_EQ(util::filetime_to_string(ft(0xFFFFFFFFu, 3)), "-1:3");
}

TEST(Filetime, MillisecondsAndSecondsRoundDown) {
  // 25000 units are 2.5 milliseconds, and the fraction is dropped.
  EXPECT_EQ(util::filetime_to_ms(util::filetime_from_value(25000)), 2u);
  EXPECT_EQ(util::filetime_to_seconds(util::filetime_from_value(9999999)), 0u);
  EXPECT_EQ(util::filetime_to_seconds(util::filetime_from_value(10000000)), 1u);
}

TEST(Filetime, ZeroCopyAssign) {
  FILETIME t = ft(9, 9), u{};
  util::filetime_copy(u, t);
  EXPECT_TRUE(util::filetime_equal(u, t));
  util::filetime_zero(t);
  EXPECT_EQ(util::filetime_value(t), 0u);
  EXPECT_EQ(&util::filetime_assign(t, u), &t);
  EXPECT_TRUE(util::filetime_equal(u, t));
}

}  // namespace
