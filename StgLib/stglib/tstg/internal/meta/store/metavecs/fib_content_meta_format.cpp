// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_content_meta_format.h"

#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_sparse_table.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_vec_adapter.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace stglib::tstg {

std::string FibContentMetaFormatName(std::int32_t format) {
  switch (format) {
    case LegacyMetaVec:
      return "Legacy MetaVec";
    case SparseTables:
      return "Sparse tables";
    default:
      throw exc::runtime_exc_t("FIB content meta format is incorrect or not supported: [%1].", util::to_str(format));
  }
}

std::uint64_t AllocateFibContentMeta(const std::shared_ptr<CPagesAllocator>& allocator, std::int32_t format,
                                     const std::shared_ptr<const CStgFormat>& stgFormat) {
  if (format == SparseTables) return CFibMetaSparseTable::CreateRoot(*allocator, *stgFormat);
  logging::channels::stg().info(
      util::str_format("Allocating space for FIB metadata, metadata format: '%1'.", FibContentMetaFormatName(format)));
  return CFibDescriptorsVec::CreateRoot(*allocator, stgFormat->GetVersion());
}

void UnallocateFibContentMeta(const SDirItemRec& item, const std::shared_ptr<CPagesAllocator>& allocator,
                              const std::shared_ptr<const CStgFormat>& stgFormat) {
  const auto format = static_cast<std::int32_t>(item.GetContentFormat());
  const std::uint64_t root = item.fib.blocksRootPage;
  if (format == SparseTables) {
    CFibMetaSparseTable::FreeAll(root, item.fib.blocksCount, allocator, *stgFormat);
    return;
  }
  logging::channels::stg().info(
      util::str_format("Unallocating FIB content meta, format: '%1'.", FibContentMetaFormatName(format)));
  CFibDescriptorsVec::FreeAll(root, *allocator, stgFormat->GetVersion());
}

std::shared_ptr<IFibBlockMetaContainer> LoadFibContentMeta(const std::shared_ptr<IFibMetaHdr>& header,
                                                           const std::shared_ptr<CPagesAllocator>& allocator,
                                                           const std::shared_ptr<const CStgFormat>& stgFormat) {
  const auto format = static_cast<std::int32_t>(header->GetContentFormat());
  if (format == SparseTables) return std::make_shared<CFibMetaSparseTable>(header, allocator, stgFormat);
  logging::channels::stg().info(
      util::str_format("Loading FIB content meta, format: '%1'.", FibContentMetaFormatName(format)));
  return std::make_shared<CFibMetaVecAdapter>(header, allocator, stgFormat->GetVersion());
}

}  // namespace stglib::tstg
