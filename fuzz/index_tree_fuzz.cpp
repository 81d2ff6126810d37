// SPDX-License-Identifier: GPL-3.0-or-later
// Walks, searches and changes a deduplication or free-blocks index tree over
// metadata pages filled from arbitrary bytes. Counts, child references and
// records are untrusted: a node over its limit, a cyclic child or a path
// that never reaches a leaf must be refused, never followed for ever. A
// failure must be one of the program's exceptions.
//
// Input: byte 0 bit 0 the deduplication index (else free blocks), bytes 1-8
// the root page id, then page contents from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"
#include "StgLib/stglib/tstg/internal/blocks/free_blocks_index.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  using namespace stglib::tstg;
  if (size < 9) return 0;
  const bool dedup = (data[0] & 1) != 0;
  auto hdr = std::make_shared<metafuzz::index_root_t>();
  std::memcpy(&hdr->root, data + 1, 8);
  metafuzz::pool_t pool(12, data + 9, size - 9);
  std::ostringstream out;
  if (dedup) {
    CDedupIndex index(hdr, pool.allocator);
    std::uint64_t id = 0;
    for (std::uint8_t seed : {0, 0x41, 0xFF}) {
      const std::vector<std::uint8_t> digest(16, seed);
      metafuzz::guarded([&] { index.Resolve(digest, id); });
      metafuzz::guarded([&] { index.Insert(digest, seed); });
      metafuzz::guarded([&] { index.Delete(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(seed + 1))); });
    }
    metafuzz::guarded([&] { index.Dump(out, CDumpIndent(0)); });
    metafuzz::guarded([&] {
      std::vector<std::vector<std::uint8_t>> digests;
      index.GetDigests(digests);
    });
    metafuzz::guarded([&] { index.Clear(); });
  } else {
    CFreeBlocksIndex index(hdr, pool.allocator);
    std::uint64_t id = 0;
    for (std::uint32_t bytes : {0u, 4096u, 0xFFFFFFFFu}) {
      metafuzz::guarded([&] { index.Resolve(bytes, 7); });
      metafuzz::guarded([&] { index.Push(bytes / 2, bytes); });
      metafuzz::guarded([&] { index.PopAtLeast(bytes, id); });
      metafuzz::guarded([&] { index.PopUnlinked(id); });
    }
    metafuzz::guarded([&] { index.Dump(out, CDumpIndent(0)); });
    metafuzz::guarded([&] { index.Clear(); });
  }
  return 0;
}
