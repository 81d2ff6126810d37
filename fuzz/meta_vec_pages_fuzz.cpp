// SPDX-License-Identifier: GPL-3.0-or-later
// Opens metadata vectors over metadata pages filled from arbitrary bytes:
// a chained vector (format version 11) or a page-table vector over a page
// stack (version 12), with a root page id and a record count taken from the
// input, then reads, erases and appends records. Page ids, links, table
// slots and counts are all untrusted. A failure must be one of the
// program's exceptions; records that read must read the same again.
//
// Input: byte 0 the form (bit 0) and record type (bits 1-2), bytes 1-8 the
// root page id, 9-16 the record count, then page contents from page 0 of
// bank 0 on (two banks of 1024 pages).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_table_descriptor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::tstg;

template <class T>
void Exercise(stglib::shared::stg_version_t version, std::uint64_t root, std::uint64_t count, metafuzz::pool_t& pool) {
  auto header = std::make_shared<CTableVecHdr>(root, count);
  std::shared_ptr<IMetaVec<T>> vec;
  try {
    vec = CreateMetaVec<T>(header, pool.allocator, version);
  } catch (const exc::exc_base_t&) {
    return;
  }
  const std::uint64_t readable = std::min<std::uint64_t>(count, 64);
  for (std::uint64_t i = 0; i < readable; ++i) {
    try {
      const auto first = vec->GetRecordRO(i);
      const auto again = vec->GetRecordRO(i);
      metafuzz::check(std::memcmp(first.get(), again.get(), sizeof(T)) == 0);
    } catch (const exc::exc_base_t&) {
    }
  }
  try {
    vec->Erase(count > 0 ? (count - 1) / 2 : 0);
  } catch (const exc::exc_base_t&) {
  }
  try {
    T record;
    std::memset(static_cast<void*>(&record), 0x5A, sizeof(T));
    const std::uint64_t index = vec->PushBack(record);
    metafuzz::check(std::memcmp(vec->GetRecordRO(index).get(), &record, sizeof(T)) == 0);
  } catch (const exc::exc_base_t&) {
  }
  try {
    FreeMetaVec<T>(root, *pool.allocator, version);
  } catch (const exc::exc_base_t&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size < 17) return 0;
  const stglib::shared::stg_version_t version = (data[0] & 1) != 0 ? 12 : 11;
  std::uint64_t root = 0;
  std::uint64_t count = 0;
  std::memcpy(&root, data + 1, 8);
  std::memcpy(&count, data + 9, 8);
  metafuzz::pool_t pool(version, data + 17, size - 17);
  switch ((data[0] >> 1) & 3) {
    case 0:
      Exercise<SDirItemRec>(version, root, count, pool);
      break;
    case 1:
      Exercise<SFibBlockDescriptorV7>(version, root, count, pool);
      break;
    case 2:
      Exercise<SMetaTableDescriptor>(version, root, count, pool);
      break;
    default:
      Exercise<SStgBlockDescriptor>(version, root, count, pool);
      break;
  }
  return 0;
}
