// SPDX-License-Identifier: GPL-3.0-or-later
// The tree hash against tests/fixtures' reference, which runs on the Linux side.
#include "cloud/glacier_tree_hash.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cloud/rest_helpers.h"
#include "tests/support/python_fixture.h"

namespace {

using amazon_rest::glacier::CalcTreeHash;
constexpr std::size_t kLeafBytes = 1048576;

// Bytes that differ from piece to piece, so a leaf taken from the wrong place shows.
std::vector<std::uint8_t> ReferenceInput(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(GlacierTreeHash, MatchesTheReferenceForLeafCountsAroundTheMiB) {
  const std::vector<std::size_t> sizes = {1, kLeafBytes, kLeafBytes + 1, 3 * kLeafBytes, 5 * kLeafBytes + 7};
  std::string input;
  std::string sizeList;
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto data = ReferenceInput(sizes[i], static_cast<std::uint32_t>(i + 1));
    input.append(data.begin(), data.end());
    sizeList += (i == 0 ? "" : ",") + std::to_string(sizes[i]);
    ours.push_back(amazon_rest::ToHex(CalcTreeHash(data)));
  }
  std::istringstream reference(testsupport::run_python_fixture("cloud/tree_hash_reference.py", input, sizeList));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(reference, line)) << "no reference for size " << sizes[i];
    EXPECT_EQ(ours[i], line) << "size " << sizes[i];
  }
}

}  // namespace
