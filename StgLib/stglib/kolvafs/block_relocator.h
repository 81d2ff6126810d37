// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"
#include "StgLib/stglib/kolvafs/stg_records.h"

namespace stglib::kolvafs {

// Moves one block of a legacy storage file to the end of the file, for a directory that must
// grow over it. A block lies at its offset as
//   u32 length N (little-endian), then N bytes,
// whatever it holds (relocation never looks inside); it ends at offset + 4 + N, its old end.
// The copy is appended, then every directory position that holds the block's offset (its
// storage references) gets the copy's offset as a u64; the old bytes stay where they were, so
// a failure halfway leaves every reference pointing at a readable copy. Nothing is rolled back.
// One thread; the caller owns the stream and runs the relocators one after another.
class block_relocator_t {
 public:
  // A length of 100 MiB or more is not a block.
  static constexpr std::uint64_t kMaxBlockLength = 0x63FFFFF;

  block_relocator_t() = default;
  block_relocator_t(const block_relocator_t&) = delete;
  block_relocator_t& operator=(const block_relocator_t&) = delete;
  virtual ~block_relocator_t() = default;

  // Moves the carried block and stores the copy's offset in its record; oldEnd receives the
  // end of the block's old place.
  virtual void Relocate(stg_stream_t& stream, std::uint64_t& oldEnd) = 0;

 protected:
  // ReadSerializedBlock, AppendBlockCopy, then UpdateReferences; newOffset is set before the
  // references are written.
  static void RelocateBlock(stg_stream_t& stream, std::uint64_t blockOffset, const stgrefs_t& references,
                            std::uint64_t& oldEnd, std::uint64_t& newOffset);
  // oldEnd is set as soon as the length is accepted, also when the read of the data fails.
  static void ReadSerializedBlock(stg_stream_t& stream, std::uint64_t blockOffset, std::vector<std::uint8_t>& buffer,
                                  std::uint64_t& oldEnd);
  // The offset of the copy.
  static std::uint64_t AppendBlockCopy(stg_stream_t& stream, const std::vector<std::uint8_t>& buffer);
  static void UpdateReferences(stg_stream_t& stream, const stgrefs_t& references, std::uint64_t newOffset);
  // "Invalid block size: [%1]." above kMaxBlockLength.
  static void CheckBlockSize(std::uint64_t size);
  // The offset must lie below the storage size.
  static void CheckBlockOffset(std::uint64_t blockOffset, std::uint64_t storageSize);
};

using block_relocator_ptr_t = std::shared_ptr<block_relocator_t>;

}  // namespace stglib::kolvafs
