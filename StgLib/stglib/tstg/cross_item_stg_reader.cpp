// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/cross_item_stg_reader.h"

#include <cstdint>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

// Resolves a path of item id and block index to a storage block id and uses that id to fetch
// either the properties or the data from the blocks store. Both ways go through the item cache and
// then through this function, which turns away locations that have no stored block. Errors are
// wrapped with the block and item they concern on the way out.
std::uint64_t GetCrossItemStorageBlockId(IDirElemArchSupport& item, std::uint64_t blockIndex) {
  std::uint64_t storageBlockId = kNoBlockId;
  switch (item.GetBlockLocation(blockIndex, storageBlockId)) {
    case SBlockLocation::kSparse:
      throw exc::runtime_exc_t("Requested block is a sparse block");
    case SBlockLocation::kReserved:
      throw exc::runtime_exc_t("Requested block is a reserved block");
    case SBlockLocation::kArchived:
      throw exc::runtime_exc_t("Requested block is an archived block");
    default:
      return storageBlockId;
  }
}

CCrossItemStgReader::CCrossItemStgReader(const std::shared_ptr<CStgInternal>& internals,
                                         const std::shared_ptr<shared::IStgItemsCollection>& items)
    : m_internals(internals), m_cache(internals, items) {}

// The item record only supplies the storage block id. The sizes, digest and key set come from the
// descriptor that the blocks store exports for that id.
SBlockProps CCrossItemStgReader::ReadBlockMeta(const SInsidePath& path) {
  const std::shared_ptr<IDirElemArchSupport> item = m_cache.GetItem(path.itemId);
  const std::uint64_t storageBlockId = GetCrossItemStorageBlockId(*item, path.fibBlockId);
  shared::SBlockRestoreDescriptor descriptor;
  m_internals->GetBlocksStore()->ExportBlockRestoreDescriptor(0, storageBlockId, descriptor);

  SBlockProps props;
  // A sparse block has nothing but its (null) key-set id to tell.
  if (descriptor.IsSparse()) return props;
  props.digest = descriptor.GetDigestValue();
  // A block without a key set leaves the default id in the properties.
  if (const auto keySetId = descriptor.GetKeySetId()) props.keySetId = *keySetId;
  // The descriptor is asked about archiving separately from the item's location, and an archived
  // one keeps its sizes in other fields.
  if (descriptor.IsArchived()) {
    props.originalSize = descriptor.GetA();
    props.compressedSize = descriptor.GetB();
  } else {
    props.originalSize = descriptor.GetLocation().uncompressedSize;
    // The property has 32 bits for the compressed size, hence the explicit narrowing.
    props.compressedSize = static_cast<std::uint32_t>(descriptor.GetLocation().compressedSize);
  }
  return props;
}

// Results are gathered in a local vector, so an exception at any path discards those already read.
std::vector<SBlockProps> CCrossItemStgReader::ReadBlocksMeta(const std::vector<SInsidePath>& paths) {
  try {
    std::vector<SBlockProps> result;
    result.reserve(paths.size());
    // The cache holds one item at a time. Paths ordered A, A, B open two items, while A, B, A open
    // three.
    for (const SInsidePath& path : paths) {
      try {
        result.push_back(ReadBlockMeta(path));
      } catch (const std::exception& e) {
        // Wraps the error with the failing path; the outer handler then adds its own message, so
        // the caller sees both levels.
        exc::rethrow_with_trace("Failed to read blocks meta '%1' from item '%2'.", path.fibBlockId,
                                m_cache.GetItemName(path.itemId), e);
      }
    }
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read blocks meta.", e);
  }
}

// The item and the block's location are resolved right away even with delayLoad, so a sparse,
// reserved or archived block is refused here and not when the content is used.
io::block::data_block_ref_t CCrossItemStgReader::ReadBlockStoreBlock(const SInsidePath& path, bool delayLoad) {
  try {
    const std::shared_ptr<IDirElemArchSupport> item = m_cache.GetItem(path.itemId);
    const std::uint64_t storageBlockId = GetCrossItemStorageBlockId(*item, path.fibBlockId);
    return m_internals->GetBlocksStore()->ReadBlock(storageBlockId, delayLoad);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block '%1' from item '%2'.", path.fibBlockId,
                            m_cache.GetItemName(path.itemId), e);
  }
}

}  // namespace stglib::tstg
