// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/stg_records.h"

// The block index of a patch FIB of a rollback storage. The patch FIB N.patch2 holds the old
// blocks of file N in the order they were saved; entry k of its index says which block of the
// file patch block k stands for and what its digest is. The index is stored as block 0 of the
// FIB N.patch2.indexes, little-endian:
//   u32 D  digest size of the storage's digest engine when written
//   u32 n  entry count
//   n x (u32 file block index, D digest bytes)
// (4 + D) x n + 8 bytes in all, within one 1 MiB block.
namespace stglib::kolvafs {

struct patch_index_entry_t {
  // The file block: it covers the file bytes from block_index x 1 MiB.
  std::uint32_t block_index = 0;
  digest_t digest;
};

using patch_index_t = std::vector<patch_index_entry_t>;
using patch_index_ptr_t = std::shared_ptr<patch_index_t>;

inline constexpr std::uint64_t kPatchIndexHeaderSize = 8;

// The stored form; refuses an entry whose digest is not D bytes and an index longer than a block.
std::vector<char> encode_patch_index(const patch_index_t& entries, std::uint32_t digestSize);

// Why a stored index does not fit the patch; empty when it does.
std::string check_patch_index(const void* content, std::uint64_t size, std::uint32_t digestSize,
                              std::uint64_t expectedCount);
// The entries of a content that check_patch_index accepted.
void decode_patch_index(const void* content, std::uint64_t size, std::uint32_t digestSize, patch_index_t& entries);

}  // namespace stglib::kolvafs
