// SPDX-License-Identifier: GPL-3.0-or-later
// The byte helpers the tests of every layer compare images with: a helper that passes unequal
// images would silently weaken each of those tests.
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SupportBytes, SameBytesNamesTheFirstDifferenceOrWhereTheShorterImageEnds) {
  std::string page(8192, 'a');
  std::string changed = page;
  // Offset 4097 is 4096 + 1, so the expected text gives page 1, byte 1. A changed byte in the
  // first page would not show whether the page number and the byte within the page are worked out
  // separately.
  changed[4097] = 'b';
  struct case_t {
    const char* name;
    std::string actual;
    std::string expected;
    const char* message;  // nullptr: equal
  };
  // Unequal sizes are reported before the contents. "abcd" against "abc" has no differing byte in
  // the common part, so the text names offset 3, where the shorter image ends.
  const case_t cases[] = {
      {"equal", page, page, nullptr},
      {"both empty", "", "", nullptr},
      {"one byte in the second page", changed, page,
       "first difference at offset 4097 (page 1, byte 1): 0x62 where 0x61 is expected"},
      {"first byte", "\x01", "\x02", "first difference at offset 0 (page 0, byte 0): 0x01 where 0x02 is expected"},
      {"longer", "abcd", "abc", "sizes differ: 4 and 3; equal up to the end of the shorter one at offset 3"},
      {"shorter and different", "abX", "abcd",
       "sizes differ: 3 and 4; first difference at offset 2 (page 0, byte 2): 0x58 where 0x63 is expected"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::AssertionResult result = testsupport::same_bytes(c.actual, c.expected);
    EXPECT_EQ(static_cast<bool>(result), c.message == nullptr);
    if (c.message != nullptr) {
      EXPECT_EQ(std::string(result.message()), c.message);
    }
  }
}

TEST(SupportBytes, HexAndFillersGiveTheWrittenDownBytes) {
  EXPECT_EQ(testsupport::hex(std::vector<std::uint8_t>{0x00, 0x7F, 0xA0, 0xFF}), "007fa0ff");
  EXPECT_EQ(testsupport::hex(std::string()), "");
  EXPECT_EQ(testsupport::hex(std::array<char, 2>{'\x12', '\xEF'}), "12ef");
  // Successive bytes differ by 7 and wrap at 256: 250 is fa, 257 becomes 01, then 08 and 0f.
  EXPECT_EQ(testsupport::hex(testsupport::pattern_bytes(4, 250)), "fa01080f");
  // One line takes 14 characters, so 29 is 14 + 1 + 14: the text stops just before the second line
  // break.
  EXPECT_EQ(testsupport::numbered_lines("block", 3, 29), "block 3 line 0\nblock 3 line 1");
}

}  // namespace
