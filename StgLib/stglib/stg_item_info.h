// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace stglib::tstg {

// One entry of a storage's item listing.
struct SStgItemInfo {
  // 1 folder, 2 external FIB, 3 internal FIB, 4 patch, 5 increment.
  std::int32_t kind = 0;
  // The item's name, or its full internal path in a storage-wide listing.
  std::string name;
  // The FIB size for FIBs, the record's size field for patches and increments, 0 for folders.
  std::uint64_t size = 0;
};

}  // namespace stglib::tstg
