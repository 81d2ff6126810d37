// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a FIB's sparse block table over metadata pages filled from arbitrary
// bytes, with a root and a block count from the input, reads records,
// appends, sets and erases some and frees the whole table. Table
// descriptors, their record counts and the block count are untrusted: a
// count the pages cannot hold must be refused before it sizes anything. A
// failure must be one of the program's exceptions.
//
// Input: byte 0 bit 0 the page-table form (format version 12, else the
// chained form of 11), bytes 1-8 the root page id, 9-16 the block count,
// then page contents from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_sparse_table.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  using namespace stglib::tstg;
  if (size < 17) return 0;
  const std::uint32_t version = (data[0] & 1) != 0 ? 12 : 11;
  static const auto format12 = metafuzz::format_of(12);
  static const auto format11 = metafuzz::format_of(11);
  const auto& format = version == 12 ? format12 : format11;
  auto hdr = std::make_shared<metafuzz::fib_hdr_t>();
  std::memcpy(&hdr->root, data + 1, 8);
  std::memcpy(&hdr->count, data + 9, 8);
  const std::uint64_t count = hdr->count;
  metafuzz::pool_t pool(version, data + 17, size - 17);
  try {
    CFibMetaSparseTable table(hdr, pool.allocator, format);
    for (std::uint64_t r : {std::uint64_t{0}, count / 2, count - 1, count}) {
      metafuzz::guarded([&] { table.GetBlockCopy(r); });
      metafuzz::guarded([&] { table.FindBlockRef(r); });
    }
    auto stored = CAccessor4FibBlockDescriptorRW::MakeOwned(IsV7DescriptorVersion(version));
    const std::vector<std::uint8_t> digest(16, 0x5A);
    stored->FillStored(1048576, SDigestBytes(digest), 9);
    metafuzz::guarded([&] { table.SetBlock(count / 2, *stored); });
    metafuzz::guarded([&] { table.AppendBlock(*stored); });
    metafuzz::guarded([&] { table.AppendSparseBlocks(1500, 4096, SDigestBytes(digest)); });
    metafuzz::guarded([&] { table.EraseBlock(0); });
    metafuzz::check(table.GetTablesCount() <= table.GetBlocksCount() / CFibMetaSparseTable::kTableRecords + 1);
  } catch (const exc::exc_base_t&) {
  }
  metafuzz::guarded([&] { CFibMetaSparseTable::FreeAll(hdr->root, hdr->count, pool.allocator, *format); });
  return 0;
}
