// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier_tree_hash.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cloud/rest_helpers.h"
#include "tests/support/exception_text.h"

namespace {

using amazon_rest::glacier::CalcTreeHash;
using amazon_rest::glacier::CombineTreeHashes;
constexpr std::size_t kMiB = 1048576;

// Bytes that differ from piece to piece, so a leaf taken from the wrong place shows.
std::vector<std::uint8_t> Varied(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(GlacierTreeHash, OneLeafIsThePlainDigestAndPartsCombineToTheWhole) {
  const auto byte = Varied(1, 9);
  EXPECT_EQ(CalcTreeHash(byte), amazon_rest::CalcSha256(byte.data(), 1));
  const auto whole = Varied(2 * kMiB, 3);
  const std::string first = CalcTreeHash(whole.data(), kMiB);
  const std::string second = CalcTreeHash(whole.data() + kMiB, kMiB);
  EXPECT_EQ(CombineTreeHashes({first, second}), CalcTreeHash(whole));
  EXPECT_EQ(CombineTreeHashes({first}), first);
}

TEST(GlacierTreeHash, RefusesNoDataAndDigestsOfTheWrongLength) {
  EXPECT_EQ(testsupport::first_msg_of([] { CalcTreeHash(nullptr, 0); }),
            "Failed to compute tree hash (data size is 0)");
  EXPECT_EQ(testsupport::first_msg_of([] { CombineTreeHashes({}); }), "Failed to compute tree hash");
  const std::string digest = amazon_rest::CalcSha256("part");
  // An unconfirmed upload part holds an empty digest: combining it would send a wrong archive hash.
  for (const std::string& wrong : {std::string(), digest.substr(0, 31), digest + "x"}) {
    EXPECT_EQ(testsupport::first_msg_of([&] {
                CombineTreeHashes({digest, wrong, digest});
              }),
              "Failed to compute tree hash")
        << wrong.size();
  }
}

}  // namespace
