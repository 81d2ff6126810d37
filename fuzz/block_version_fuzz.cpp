// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a block version table over metadata pages filled from arbitrary
// bytes, reads block versions, adds some (which may append entries, grow the
// heap or rebuild the table) and frees it. Entries, chain links, first block
// indexes and the heap size are untrusted: a looping chain, an entry past
// the heap or a huge first block index must be refused or cost nothing. A
// failure must be one of the program's exceptions.
//
// Input: bytes 0-7 the root page id, then page contents from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  using stglib::tstg::CBlockVersionMeta;
  if (size < 8) return 0;
  std::uint64_t root = 0;
  std::memcpy(&root, data, 8);
  metafuzz::pool_t pool(12, data + 8, size - 8);
  try {
    CBlockVersionMeta table(root, pool.allocator);
    std::string text;
    for (std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5000}, ~std::uint64_t{0}}) {
      try {
        table.GetBlockVersion(block, text);
      } catch (const exc::exc_base_t&) {
      }
    }
    for (std::uint64_t block : {std::uint64_t{2}, std::uint64_t{7000}}) {
      try {
        table.SetBlockVersion(block, "fuzz-version");
      } catch (const exc::exc_base_t&) {
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  try {
    CBlockVersionMeta::FreePages(root, pool.allocator);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
