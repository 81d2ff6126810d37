// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "core/util/guid.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

// One folder's items vector over in-memory banks, with a lock map and a
// storage format, for the tests of the item records.
namespace dirtest {

using namespace stglib::tstg;

inline std::shared_ptr<CStgFormat> make_format(std::uint32_t version, std::uint32_t blockSize,
                                               std::uint8_t clusterAlign = 0) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  // Versions below 7 are only read: such a page is a version 9 page with the
  // version word changed.
  const std::uint32_t written = version < kStgFormatV7 ? kStgFormatV9 : version;
  const auto page = CStgFormatRW::Format(file, pos, true, "md5", blockSize, clusterAlign, written, util::guid_t());
  std::memcpy(page->GetPageRW().data() + kFmtVersionOffset, &version, sizeof(version));
  return CStgFormat::Create(*page);
}

struct folder_t {
  explicit folder_t(std::uint32_t formatVersion = 12, std::uint32_t blockSize = 4096)
      : p(static_cast<std::int32_t>(formatVersion)),
        format(make_format(formatVersion, blockSize)),
        header(std::make_shared<CTableVecHdr>(
            AllocMetaVecRoot<SDirItemRec>(*p.allocator, static_cast<std::int32_t>(formatVersion)), 0)),
        items(CreateMetaVec<SDirItemRec>(header, p.allocator, static_cast<std::int32_t>(formatVersion))),
        locks(std::make_shared<CDirLocksMap>()) {}

  // Appends the record and opens a handle on it.
  std::shared_ptr<CDirItemAccessor> add(const SDirItemRec& record) {
    const std::uint64_t index = items->PushBack(record);
    return open(index);
  }
  std::shared_ptr<CDirItemAccessor> open(std::uint64_t index) {
    return std::make_shared<CDirItemAccessor>(index, locks, items);
  }

  pooltest::pool_t p;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CTableVecHdr> header;
  std::shared_ptr<IMetaVec<SDirItemRec>> items;
  std::shared_ptr<CDirLocksMap> locks;
};

}  // namespace dirtest
