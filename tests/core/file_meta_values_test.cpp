// SPDX-License-Identifier: GPL-3.0-or-later
// The mode coding and the attribute list's look-ups, in both builds.
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/posix_xattrs.h"
#include "core/util/file_info.h"
#include "tests/support/exception_text.h"

namespace {

TEST(DecimalCodedOctal, EncodesAndDecodesDigitByDigit) {
  struct case_t {
    std::uint32_t bits;
    std::uint32_t decimal;
  };
  const case_t cases[] = {{0, 0}, {0755, 755}, {04755, 4755}, {07777, 7777}, {01, 1}, {0640, 640}};
  for (const case_t& c : cases) {
    EXPECT_EQ(util::mode_to_decimal_octal(c.bits), c.decimal);
    EXPECT_EQ(util::decimal_octal_to_mode(c.decimal), c.bits);
  }
  EXPECT_EQ(util::decimal_octal_to_mode(98), 9u * 8 + 8) << "8 and 9 are not refused";
}

TEST(XattrList, AtRefusesAnIndexNotBelowTheCount) {
  PosixXattrs list;
  list.Add({"user.a", "1"});
  EXPECT_EQ(list.At(0).name, "user.a");
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { list.At(1); }), "PosixXattrs out-of-bounds access");
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([] { PosixXattrs().At(0); }),
            "PosixXattrs out-of-bounds access");
}

TEST(XattrList, FindGivesTheFirstEntryWhoseNameMatchesByteForByte) {
  PosixXattrs list;
  list.Add({"user.a", std::string("x\0y", 3)});
  list.Add({"user.a", "second"});
  list.Add({"user.A", "upper"});
  std::string value = "kept";
  EXPECT_FALSE(list.Find("user.", value));
  EXPECT_FALSE(list.Find(std::string("user.a\0", 7), value));
  EXPECT_EQ(value, "kept") << "untouched when nothing matches";
  ASSERT_TRUE(list.Find("user.a", value));
  EXPECT_EQ(value, std::string("x\0y", 3));
  ASSERT_TRUE(list.Find("user.A", value));
  EXPECT_EQ(value, "upper");
}

}  // namespace
