// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/crc.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(Crc, CheckValuesAndChaining) {
  const char* digits = "123456789";
  EXPECT_EQ(util::crc32_update(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(util::crc32c_update(0, digits, 9), 0xE3069283u);
  // Splitting the input after four digits must give the one-call result, so a returned CRC can be
  // passed straight back in as the next start value.
  EXPECT_EQ(util::crc32_update(util::crc32_update(0, digits, 4), digits + 4, 5), 0xCBF43926u);
  EXPECT_EQ(util::crc32c_update(util::crc32c_update(0, digits, 4), digits + 4, 5), 0xE3069283u);
  EXPECT_EQ(util::crc32_update(0x1234u, digits, 0), 0x1234u);
  // Entry 1 tells the bit order of the table: the reflected form gives these values, while an
  // unreflected table would hold the plain polynomial there.
  EXPECT_EQ(util::crc32_table()[1], 0x77073096u);
  EXPECT_EQ(util::crc32c_table()[1], 0xF26B8303u);
}

TEST(Crc, Crc32cMatchesIscsiVectors) {
  std::vector<unsigned char> zeros(32, 0), ones(32, 0xFF), up(32), down(32);
  std::iota(up.begin(), up.end(), 0);
  for (int i = 0; i < 32; ++i) down[i] = static_cast<unsigned char>(31 - i);
  EXPECT_EQ(util::crc32c_update(0, zeros.data(), 32), 0x8A9136AAu);
  EXPECT_EQ(util::crc32c_update(0, ones.data(), 32), 0x62A8AB43u);
  EXPECT_EQ(util::crc32c_update(0, up.data(), 32), 0x46DD794Eu);
  EXPECT_EQ(util::crc32c_update(0, down.data(), 32), 0x113FDB5Cu);
}

TEST(Crc, FastFormEqualsByteWiseForEveryLengthAndAlignment) {
  std::vector<unsigned char> data(1100);
  // As 131 is odd, any 256 neighbouring bytes take 256 different values, so a misplaced read
  // changes the input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  for (std::size_t offset : {0, 1, 2, 3}) {
    for (std::size_t length : {0, 1, 63, 64, 65, 127, 128, 1000}) {
      // The non-zero start value also checks chaining, and length 0 must return it untouched.
      EXPECT_EQ(util::crc32_update_fast(0x5A5A5A5Au, data.data() + offset, length),
                util::crc32_update(0x5A5A5A5Au, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

}  // namespace
