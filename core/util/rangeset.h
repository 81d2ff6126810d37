// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace util {

// One half-open byte range [begin, end). Range sets are shared vectors of them.
struct rangeset_t {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  bool operator==(const rangeset_t&) const = default;
};

}  // namespace util
