// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/range_sets.h"

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"

namespace range_sets_test {
namespace {

using ranges_t = std::vector<util::rangeset_t>;

// Copies the ranges as they are, unsorted or empty ones included, so that the functions under test
// meet raw input.
rctapi::range_set_t set_of(const ranges_t& ranges) { return std::make_shared<ranges_t>(ranges); }

// Prints half-open ranges in stored order, so it also shows order and empty ranges. The set must
// not be null; an empty one gives an empty string.
std::string text_of(const rctapi::range_set_t& set) {
  std::string text;
  for (const auto& r : *set) text += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + ")";
  return text;
}

TEST(RangeSets, WorkedExamples) {
  struct case_t {
    const char* name;
    rctapi::range_set_t result;
    std::string expected;
  };
  // In the unsorted subtraction the cuts amount to [5,12) and [25,55). Taken from [0,30) and
  // [50,60) they leave [0,5), [12,25) and [55,60). Unlike merging, shifting and sorting keep empty
  // and overlapping ranges: [10,10) survives both, and sorting orders by begin only.
  const case_t cases[] = {
      {"merge joins overlaps and touches, drops empties", rctapi::MergeRanges(set_of({{5, 10}, {0, 5}, {7, 8}, {20, 20}})),
       "[0,10)"},
      {"merge of an empty pointer", rctapi::MergeRanges(nullptr), ""},
      {"subtract two holes", rctapi::SubtractRanges(set_of({{0, 100}}), set_of({{10, 20}, {30, 40}})),
       "[0,10)[20,30)[40,100)"},
      {"subtract everything", rctapi::SubtractRanges(set_of({{10, 20}, {50, 60}}), util::rangeset_t{0, 100}), ""},
      {"subtract unsorted, overlapping cuts",
       rctapi::SubtractRanges(set_of({{50, 60}, {0, 30}}), set_of({{25, 55}, {5, 10}, {8, 12}})),
       "[0,5)[12,25)[55,60)"},
      {"intersect", rctapi::IntersectRanges(set_of({{0, 10}, {20, 30}}), set_of({{5, 25}})), "[5,10)[20,25)"},
      {"unite", rctapi::UniteRanges(set_of({{0, 10}}), set_of({{10, 12}, {30, 40}})), "[0,12)[30,40)"},
      {"unite one range", rctapi::UniteRanges(set_of({{30, 40}}), util::rangeset_t{0, 30}), "[0,40)"},
      {"shift left to zero", rctapi::ShiftRanges(set_of({{10, 20}}), -10), "[0,10)"},
      {"shift keeps order and shape", rctapi::ShiftRanges(set_of({{30, 40}, {10, 10}}), 5), "[35,45)[15,15)"},
      {"sort", rctapi::SortRanges(set_of({{30, 40}, {10, 10}, {0, 50}})), "[0,50)[10,10)[30,40)"},
  };
  for (const case_t& c : cases) EXPECT_EQ(text_of(c.result), c.expected) << c.name;
  EXPECT_EQ(rctapi::GetRangesLength(set_of({{0, 10}, {20, 25}})), 15u);
}

// Both limits are tested at the last value that fits and one step beyond it. A refused shift
// throws instead of wrapping around.
TEST(RangeSets, AShiftOutOfTheU64RangeIsRefused) {
  const std::string left = "Failed to shift rangeset to left: Left side of rangeset out of a left limit (0)";
  const std::string right = "Failed to shift rangeset to right: Right side of rangeset out of a right limit (2^64-1)";
  const std::uint64_t top = ~std::uint64_t{0};
  EXPECT_EQ(testsupport::first_msg_of([] { rctapi::ShiftRanges(set_of({{10, 20}}), -11); }), left);
  // INT64_MIN has no positive counterpart in a signed 64-bit number, so a shift that simply
  // negates the distance would overflow here.
  EXPECT_EQ(testsupport::first_msg_of([] { rctapi::ShiftRanges(set_of({{10, 20}}), INT64_MIN); }), left);
  // An end of top - 5 moved by 6 would wrap to 0, while the move by 5 below lands exactly on
  // 2^64-1 and is allowed.
  EXPECT_EQ(testsupport::first_msg_of([&] { rctapi::ShiftRanges(set_of({{0, top - 5}}), 6); }), right);
  EXPECT_EQ(text_of(rctapi::ShiftRanges(set_of({{0, top - 5}}), 5)), "[5," + std::to_string(top) + ")");
  // An unsorted set may not wrap in its middle either.
  EXPECT_EQ(testsupport::first_msg_of([] { rctapi::ShiftRanges(set_of({{20, 30}, {1, 2}, {40, 50}}), -10); }), left);
}

// Random small sets within 64 bytes against one bit per byte (room left for the shift).
TEST(RangeSets, AgreeWithAPerByteModel) {
  using model_t = std::bitset<72>;
  // Bit i stands for byte i, so order, overlaps and empty ranges vanish and only the covered bytes
  // are compared.
  const auto model_of = [](const ranges_t& ranges) {
    model_t bits;
    for (const auto& r : ranges) {
      for (std::uint64_t i = r.begin; i < r.end; ++i) bits.set(i);
    }
    return bits;
  };
  // Results must hold no empty range and must leave a gap between neighbours. The strict
  // comparison also rejects touching ranges such as [0,5)[5,9), which the bit model cannot tell
  // from [0,9).
  const auto check_normalised = [](const rctapi::range_set_t& set) {
    for (std::size_t i = 0; i < set->size(); ++i) {
      EXPECT_LT((*set)[i].begin, (*set)[i].end);
      if (i > 0) {
        EXPECT_LT((*set)[i - 1].end, (*set)[i].begin);
      }
    }
  };
  // Fixed seeds with mt19937 and plain remainders give the same sets on each platform, so a
  // reported seed and round can be repeated.
  for (const unsigned seed : {1u, 7u, 42u, 2024u}) {
    std::mt19937 random(seed);
    // Gives 0 to 5 ranges with begins up to 59 and ends up to 63. The divisor 64 - begin is at
    // least 5, and a remainder of 0 makes an empty range. After the shift by 3 the ends reach at
    // most 66, within the 72 bits.
    const auto random_set = [&] {
      ranges_t ranges(random() % 6);
      for (auto& r : ranges) {
        r.begin = random() % 60;
        r.end = r.begin + random() % (64 - r.begin);
      }
      return ranges;
    };
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
      const ranges_t a = random_set();
      const ranges_t b = random_set();
      const auto merged = rctapi::MergeRanges(set_of(a));
      const auto united = rctapi::UniteRanges(set_of(a), set_of(b));
      const auto subtracted = rctapi::SubtractRanges(set_of(a), set_of(b));
      const auto intersected = rctapi::IntersectRanges(set_of(a), set_of(b));
      for (const auto& set : {merged, united, subtracted, intersected}) check_normalised(set);
      EXPECT_EQ(model_of(*merged), model_of(a));
      EXPECT_EQ(model_of(*united), model_of(a) | model_of(b));
      EXPECT_EQ(model_of(*subtracted), model_of(a) & ~model_of(b));
      EXPECT_EQ(model_of(*intersected), model_of(a) & model_of(b));
      // Lengths are summed per range, so they equal the bit count only because merging has removed
      // the overlaps.
      EXPECT_EQ(rctapi::GetRangesLength(merged), model_of(a).count());
      const auto shifted = rctapi::ShiftRanges(merged, 3);
      const auto back = rctapi::ShiftRanges(shifted, -3);
      EXPECT_EQ(model_of(*shifted) >> 3, model_of(a));
      // Comparing text demands the same ranges after the round trip, not merely the same covered
      // bytes.
      EXPECT_EQ(text_of(back), text_of(merged));
    }
  }
}

}  // namespace
}  // namespace range_sets_test
