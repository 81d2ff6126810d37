// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/block/data_block.h"

namespace stglib::shared {
class IDataBlockReader;
}

namespace stglib::tstg {

// Where the bytes of a storage's data blocks go: the storage file itself, or
// a digest block map outside it. Owned through shared pointers.
class IDataBlockStore {
 public:
  virtual ~IDataBlockStore() = default;
  // A new block, or with dedup set possibly further references to an equal
  // one; usage is the number of references the write records.
  virtual std::uint64_t WriteBlock(const io::block::data_block_ref_t& block, bool dedup, std::int32_t usage) = 0;
  // Places the bytes of a block for an existing, unallocated descriptor.
  virtual void LinkBlock(io::block::CDataBlock& block, std::uint64_t storageBlockId) = 0;
  virtual std::shared_ptr<shared::IDataBlockReader> GetBlockReader() = 0;
};

// The largest usage counter a storage block descriptor may hold.
inline constexpr std::uint32_t kMaxBlockUsage = 0x7FFFFFFF;

// Whether `count` more references fit a counter now at `usage`: never a
// negative count, never beyond kMaxBlockUsage (a wrapped counter would free
// a block that is still referenced).
inline bool CanAddBlockUsage(std::uint32_t usage, std::int32_t count) {
  return count >= 0 && usage < kMaxBlockUsage &&
         static_cast<std::uint64_t>(usage) + static_cast<std::uint64_t>(count) <= kMaxBlockUsage;
}

}  // namespace stglib::tstg
