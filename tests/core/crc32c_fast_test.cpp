#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"

namespace {

TEST(Crc32cFast, KnownValues) {
  EXPECT_EQ(util::crc32c_update_fast(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(util::crc32c_update_fast(0, "", 0), 0u);
  EXPECT_EQ(util::crc32c_update_fast(0x1234, "", 0), 0x1234u);
}

// Lengths and offsets around the word size and the interleaved streams'
// thresholds (3 × 256 and 3 × 8192 bytes), continued from a running value.
TEST(Crc32cFast, EqualsTheTableCrcForEveryLengthAndAlignment) {
  std::mt19937 gen(5);
  std::vector<unsigned char> data(3 * 8192 * 2 + 64);
  for (auto& b : data) b = static_cast<unsigned char>(gen());
  const std::size_t lengths[] = {1, 7, 8, 9, 63, 767, 768, 769, 1000, 24575, 24576, 24577, 3 * 8192 + 3 * 256 + 5,
                                 2 * 3 * 8192};
  for (const std::size_t offset : {0u, 1u, 3u, 7u}) {
    for (const std::size_t length : lengths) {
      const unsigned char* p = data.data() + offset;
      EXPECT_EQ(util::crc32c_update_fast(0, p, length), util::crc32c_update(0, p, length))
          << offset << " " << length;
      const std::uint32_t seed = util::crc32c_update(0, p, 5);
      EXPECT_EQ(util::crc32c_update_fast(seed, p + 5, length), util::crc32c_update(seed, p + 5, length));
    }
  }
}

}  // namespace
