#pragma once

#include <cstdint>
#include <cstring>

namespace stglib::tstg {

#pragma pack(push, 1)

// One record of the deduplication index: the MD5 digest of a stored block's
// content (the key, ordered as unsigned bytes from the first) and the
// storage block id that holds it.
struct SDedupIndexRec {
  static constexpr std::uint64_t kSize = 24;
  static constexpr std::uint64_t kDigestSize = 16;

  std::uint8_t digest[kDigestSize];
  std::uint64_t blockId;

  std::uint64_t GetValue() const { return blockId; }
  static bool KeyLess(const SDedupIndexRec& a, const SDedupIndexRec& b) {
    return std::memcmp(a.digest, b.digest, kDigestSize) < 0;
  }
};

// One record of the free-blocks index: a free storage block's allocation
// size (0 for a block that holds no space) and its id. The key is the whole
// record, size first. The block id is not aligned.
struct SFreeBlocksIndexRec {
  static constexpr std::uint64_t kSize = 12;

  std::uint32_t allocSize;
  std::uint64_t blockId;

  std::uint64_t GetValue() const { return blockId; }
  static bool KeyLess(const SFreeBlocksIndexRec& a, const SFreeBlocksIndexRec& b) {
    const std::uint32_t sa = a.allocSize, sb = b.allocSize;
    if (sa != sb) return sa < sb;
    const std::uint64_t ia = a.blockId, ib = b.blockId;
    return ia < ib;
  }
};

#pragma pack(pop)

static_assert(sizeof(SDedupIndexRec) == SDedupIndexRec::kSize);
static_assert(sizeof(SFreeBlocksIndexRec) == SFreeBlocksIndexRec::kSize);

}  // namespace stglib::tstg
