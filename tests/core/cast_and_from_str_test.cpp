// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

#include "core/util/checked_cast.h"
#include "core/util/from_str.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::what_of;

TEST(CheckedCast, RefusesValuesThatDoNotFit) {
  EXPECT_EQ(util::checked_cast<std::uint32_t>(std::uint64_t(4294967295u)), 4294967295u);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::checked_cast<std::uint32_t>(std::uint64_t(4294967296u)); }),
            std::string("Unable to cast value from [") + typeid(std::uint64_t).name() + "] to [" + typeid(std::uint32_t).name() + "]. Value: [4294967296]");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::checked_cast<std::uint32_t>(-1); }),
            "Unable to cast value from [i] to [j]. Value: [-1]");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::checked_cast<std::int32_t>(std::uint32_t(0x80000000u)); }),
            "Unable to cast value from [j] to [i]. Value: [2147483648]");
  EXPECT_EQ(util::checked_cast<std::int16_t>(-32768), -32768);
}

TEST(FromStr, TypedReadersAndTheirFailures) {
  std::uint16_t u16 = 0;
  std::int16_t i16 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 7;
  bool flag = true;
  util::from_str("-1", i16);
  EXPECT_EQ(i16, -1);
  util::from_str("65535", u16);
  EXPECT_EQ(u16, 65535);
  util::from_str("junk", u64);
  EXPECT_EQ(u64, 0u);
  util::from_str("0", flag);
  EXPECT_FALSE(flag);
  util::from_str("-42x", i64);
  EXPECT_EQ(i64, -42);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] {
              std::uint16_t v;
              util::from_str("70000", v);
            }),
            "Unable to cast value from [j] to [t]. Value: [70000]");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] {
              std::int16_t v;
              util::from_str("40000", v);
            }),
            "Unable to cast value from [i] to [s]. Value: [40000]");
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] {
              std::int64_t v;
              util::from_str("", v);
            }),
            "Cannot convert string value to signed integer. Given string: [].");
  EXPECT_EQ(util::nonempty_str_to_long("abc", 10), 0);
  EXPECT_EQ(util::nonempty_str_to_long("ff", 16), 255);
  EXPECT_EQ(util::nonempty_str_to_ulong("12", 10), 12u);
  EXPECT_EQ(what_of<exc::runtime_exc_t>([] { util::nonempty_str_to_ulong("", 10); }),
            "Cannot convert string value to unsigned integer. Given string: [].");
}

}  // namespace
