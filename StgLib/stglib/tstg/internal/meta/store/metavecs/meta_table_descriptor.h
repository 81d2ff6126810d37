// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg {

#pragma pack(push, 1)

// One table of a FIB's sparse table: 24 bytes, little-endian.
struct SMetaTableDescriptor {
  std::uint64_t rootPage;         // of the table's descriptor vector; all ones: not allocated
  std::uint64_t sparseBlockSize;  // of every implied record while not allocated
  std::uint64_t recordCount;      // of the table's descriptor vector; 0 while not allocated
};

#pragma pack(pop)

static_assert(sizeof(SMetaTableDescriptor) == 24);

}  // namespace stglib::tstg
