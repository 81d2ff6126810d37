// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/array.h"

namespace cnt {

// A block list: one signed 32-bit value and a list of unsigned 64-bit
// values. Read from a buffer laid out as i32 value, u64 count N, N u64
// values, all little-endian.
struct CBlocksVector {
  std::int64_t value = 0;
  std::vector<std::uint64_t> blocks;

  // The count is checked against the bytes left before the list is sized;
  // reading errors are the buffer reader's.
  static std::shared_ptr<CBlocksVector> Read(const std::shared_ptr<array_t<char>>& buffer);
};

}  // namespace cnt
