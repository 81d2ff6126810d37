// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"

namespace stglib::tstg {

#pragma pack(push, 1)

// The deduplication index's record as the index tree keeps it: the key is
// the digest, ordered as unsigned bytes from the first; the value the block id.
struct SDedupIndexRec : SDedupRec {
  static constexpr std::uint64_t kSize = 24;

  std::uint64_t GetValue() const { return GetBlockId(); }
  static bool KeyLess(const SDedupIndexRec& a, const SDedupIndexRec& b) {
    return std::memcmp(a.digest, b.digest, sizeof(a.digest)) < 0;
  }
};

// The free-blocks index's record: the whole record is the key, allocation
// size first; the value is the block id.
struct SFreeBlocksIndexRec : SFreeBlockRec {
  static constexpr std::uint64_t kSize = 12;

  std::uint64_t GetValue() const { return GetBlockId(); }
  static bool KeyLess(const SFreeBlocksIndexRec& a, const SFreeBlocksIndexRec& b) { return a.Less(b); }
};

#pragma pack(pop)

static_assert(sizeof(SDedupIndexRec) == SDedupIndexRec::kSize);
static_assert(sizeof(SFreeBlocksIndexRec) == SFreeBlocksIndexRec::kSize);

}  // namespace stglib::tstg
