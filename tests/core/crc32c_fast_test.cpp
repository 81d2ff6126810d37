// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"

namespace {

using util::crc32c_path_t;

// The paths this processor can run; the tables always.
std::vector<crc32c_path_t> available_paths() {
  // The tables come first as the software path, and the rest follow from the single best path
  // reported. With kFolding as best the list holds all three paths, with kInstruction two, since a
  // processor that can fold is taken to have the instruction too.
  std::vector<crc32c_path_t> paths = {crc32c_path_t::kTables};
  const crc32c_path_t best = util::crc32c_best_path();
  if (best != crc32c_path_t::kTables) paths.push_back(crc32c_path_t::kInstruction);
  if (best == crc32c_path_t::kFolding) paths.push_back(crc32c_path_t::kFolding);
  return paths;
}

TEST(Crc32cFast, KnownValues) {
  for (const crc32c_path_t path : available_paths()) {
    EXPECT_EQ(util::crc32c_update_path(path, 0, "123456789", 9), 0xE3069283u);
    // A zero length must hand back the running value unchanged, without touching the data.
    EXPECT_EQ(util::crc32c_update_path(path, 0x1234, "", 0), 0x1234u);
  }
  EXPECT_EQ(util::crc32c_update_fast(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(util::crc32c_update_fast(0, "", 0), 0u);
}

// Every path, lengths and offsets around the word size and the thresholds
// of the streams (3 × 256, 3 × 8192 bytes) and of the folds (64 and 256
// bytes), continued from a running value.
TEST(Crc32cFast, EveryPathEqualsTheTableCrcForEveryLengthAndAlignment) {
  // The fixed seed makes each run produce the same bytes, so a failing offset and length can be
  // reproduced.
  std::mt19937 gen(5);
  // The longest read is 49351 bytes, starting at offset 63 plus the 5 seed bytes, so it ends at
  // 49419 of the 49752 allocated. Enlarge the buffer when adding longer lengths or larger offsets.
  std::vector<unsigned char> data(3 * 8192 * 2 + 600);
  for (auto& b : data) b = static_cast<unsigned char>(gen());
  const std::size_t lengths[] = {1,
                                 7,
                                 8,
                                 9,
                                 63,
                                 64,
                                 65,
                                 255,
                                 256,
                                 257,
                                 319,
                                 320,
                                 511,
                                 512,
                                 767,
                                 768,
                                 769,
                                 1000,
                                 24575,
                                 24576,
                                 24577,
                                 3 * 8192 + 3 * 256 + 5,
                                 2 * 3 * 8192 + 3 * 64 + 7};
  for (const crc32c_path_t path : available_paths()) {
    for (const std::size_t offset : {0u, 1u, 3u, 7u, 8u, 63u}) {
      for (const std::size_t length : lengths) {
        const unsigned char* p = data.data() + offset;
        ASSERT_EQ(util::crc32c_update_path(path, 0, p, length), util::crc32c_update(0, p, length))
            << int(path) << " " << offset << " " << length;
        // The CRC of the first five bytes seeds a second run that starts right after them. This
        // tests a non-zero running value and also shifts the start: offset 3, for example, reads
        // from 8.
        const std::uint32_t seed = util::crc32c_update(0, p, 5);
        ASSERT_EQ(util::crc32c_update_path(path, seed, p + 5, length), util::crc32c_update(seed, p + 5, length))
            << int(path) << " " << offset << " " << length;
      }
    }
  }
}

}  // namespace
