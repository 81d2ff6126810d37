// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "io/cnt/sparse_array.h"
#include "tests/support/exception_text.h"

namespace sparse_array_test {

using testsupport::first_msg_of;
using array_t = cnt::CSparseArray<std::string>;

TEST(SparseArray, LevelTableFollowsTheCapacity) {
  struct case_t {
    std::uint64_t capacity;
    std::size_t levels;
    std::uint64_t leafSize;
  };
  for (const case_t& c : {case_t{1, 1, 1}, case_t{16, 1, 16}, case_t{17, 2, 16}, case_t{256, 2, 16}, case_t{257, 3, 16},
                          case_t{4096, 3, 16}, case_t{4097, 4, 16}, case_t{std::uint64_t{1} << 60, 15, 16}}) {
    array_t array(c.capacity, "default");
    EXPECT_EQ(array.GetLevels().size(), c.levels) << c.capacity;
    EXPECT_EQ(array.GetLeafSize(), c.leafSize) << c.capacity;
    // Root level first, leaf level last, every level 16-way.
    EXPECT_EQ(array.GetLevels().back().shift, 0u);
    EXPECT_EQ(array.GetLevels().back().mask, 0x0Fu);
    for (const auto& level : array.GetLevels()) EXPECT_EQ(level.fanout, 16u);
    EXPECT_EQ(array.GetLevels().front().shift, 4 * (c.levels - 1)) << c.capacity;
  }
}

TEST(SparseArray, CapacityBeyondTwoToTheSixtyIsRefused) {
  EXPECT_EQ(first_msg_of([] { array_t((std::uint64_t{1} << 60) + 1, ""); }),
            "Requested size of the sparse array (1152921504606846977) exceeds maximum sparse array capacity "
            "(1152921504606846976).");
  EXPECT_EQ(first_msg_of([] { array_t(std::numeric_limits<std::uint64_t>::max(), ""); }),
            "Requested size of the sparse array (18446744073709551615) exceeds maximum sparse array capacity "
            "(1152921504606846976).");
  // The largest capacity works at both ends without making more than one path.
  array_t largest(std::uint64_t{1} << 60, "d");
  largest.Set((std::uint64_t{1} << 60) - 1, "last");
  EXPECT_EQ(largest.GetNodesCount(), 15u);
  EXPECT_EQ(largest.Get((std::uint64_t{1} << 60) - 1), "last");
  EXPECT_EQ(largest.Get(0), "d");
}

TEST(SparseArray, BoolMaskSharesOneLeafPerSixteenBlocks) {
  cnt::CSparseArray<bool> mask(4000, false);
  ASSERT_EQ(mask.GetLevels().size(), 3u);
  mask.Set(1000, true);
  EXPECT_EQ(mask.GetNodesCount(), 3u);
  for (std::uint64_t i = 992; i < 1008; ++i) EXPECT_EQ(mask.Get(i), i == 1000) << i;
  EXPECT_FALSE(mask.Get(3999));
  EXPECT_EQ(mask.GetNodesCount(), 3u);
  // Setting again keeps the last value and makes nothing.
  mask.Set(1000, false);
  mask.Set(1000, true);
  EXPECT_TRUE(mask.Get(1000));
  EXPECT_EQ(mask.GetNodesCount(), 3u);
}

TEST(SparseArray, SeventeenElementsPutIndexSixteenInTheSecondLeaf) {
  array_t array(17, "d");
  ASSERT_EQ(array.GetLevels().size(), 2u);
  array.Set(16, "x");
  EXPECT_EQ(array.GetNodesCount(), 2u);  // root and the leaf of slot 1
  array.Set(15, "y");                    // slot 0 gets its own leaf
  EXPECT_EQ(array.GetNodesCount(), 3u);
  EXPECT_EQ(array.Get(16), "x");
  EXPECT_EQ(array.Get(15), "y");
  EXPECT_EQ(array.Get(0), "d");
}

TEST(SparseArray, UnsetElementsReadAsDefaultWithoutCreatingNodes) {
  array_t array(100000, "zero");
  EXPECT_EQ(array.GetNodesCount(), 0u);
  EXPECT_EQ(array.Get(0), "zero");
  EXPECT_EQ(array.Get(99999), "zero");
  EXPECT_EQ(array.GetNodesCount(), 0u);

  // 100000 needs five levels: one node per level on the path of index 70000.
  ASSERT_EQ(array.GetLevels().size(), 5u);
  array.Set(70000, "set");
  EXPECT_EQ(array.GetNodesCount(), 5u);
  EXPECT_EQ(array.Get(70000), "set");
  // Neighbours share the leaf and read as the default.
  EXPECT_EQ(array.Get(70001), "zero");
  array.Set(70001, "next");
  EXPECT_EQ(array.GetNodesCount(), 5u);
  EXPECT_EQ(array.Get(70001), "next");
  // Another leaf under the same interior node adds one leaf only.
  array.Set(70016, "far");
  EXPECT_EQ(array.GetNodesCount(), 6u);
  EXPECT_EQ(array.Get(69999), "zero");
}

TEST(SparseArray, SmallArraysHaveOneLeafMadeAtOnce) {
  array_t array(3, "d");
  EXPECT_EQ(array.GetNodesCount(), 1u);
  array.Set(2, "two");
  EXPECT_EQ(array.Get(2), "two");
  EXPECT_EQ(array.Get(1), "d");
}

TEST(SparseArray, IndexesOutsideTheCapacityAreRefused) {
  for (const std::uint64_t capacity : {std::uint64_t{0}, std::uint64_t{16}, std::uint64_t{1000}}) {
    array_t array(capacity, "d");
    const std::string expected = "Out of the array boundary. Element index '" + std::to_string(capacity) +
                                 "', array capacity '" + std::to_string(capacity) + "'.";
    EXPECT_EQ(first_msg_of([&] { array.Get(capacity); }), expected);
    EXPECT_EQ(first_msg_of([&] { array.Set(capacity, "x"); }), expected);
  }
}

TEST(SparseArray, EveryIndexKeepsItsOwnValueAcrossTheWholeRange) {
  array_t array(5000, "");
  for (std::uint64_t i = 0; i < 5000; i += 7) array.Set(i, std::to_string(i));
  for (std::uint64_t i = 0; i < 5000; ++i) EXPECT_EQ(array.Get(i), i % 7 == 0 ? std::to_string(i) : "") << i;
}

}  // namespace sparse_array_test
