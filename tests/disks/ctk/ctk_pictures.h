// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Block masks and tracker cursors drawn as strings, one letter per block.

#include <cstdint>
#include <string>

#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "tests/io/scripted_cursor.h"

namespace ctk_test {

// "1" for a set bit, "0" for a clear one, over the mask's bit count.
inline std::string bits_of(const cnt::CBlocksBitMask& mask) {
  std::string bits;
  for (std::uint64_t i = 0; i < mask.GetBitsCount(); ++i) bits += mask.GetBit(i) ? '1' : '0';
  return bits;
}

// The mask of a bit string, with blocks of `blockSize`.
inline std::shared_ptr<cnt::CBlocksBitMask> mask_of(const std::string& bits, std::uint64_t blockSize) {
  auto mask = std::make_shared<cnt::CBlocksBitMask>(bits.size() * blockSize, blockSize, false);
  for (std::size_t i = 0; i < bits.size(); ++i) mask->SetBit(i, bits[i] == '1');
  return mask;
}

// C changed, S sparse, U unchanged, walking the cursor run by run to its end.
inline std::string picture_of(io::ctk::ctk_tracker_cursor_t& cursor) {
  std::string picture;
  for (const auto& run : test::walk_runs(cursor)) {
    const char letter = run.type == 1 ? 'C' : run.type == 2 ? 'S' : 'U';
    picture.append(run.end - run.first, letter);
  }
  return picture;
}

}  // namespace ctk_test
