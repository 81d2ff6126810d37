// SPDX-License-Identifier: GPL-3.0-or-later
// The storage object's compaction and index rebuilds.
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

void CTStg::RebuildDeduplicationIndex() {
  try {
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    meta->GetBlocksStoreMeta()->RebuildDedupIndex();
    meta->Flush(false, "Deduplication index cleaned up");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rebuild deduplication index. Storage path: [%1].",
                            m_internals->GetKeptDisplayPath(), e);
  }
}

void CTStg::RebuildFreeBlockIndex() {
  try {
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    meta->GetBlocksStoreMeta()->RebuildFreeBlocksIndex();
    meta->Flush(false, "Free block index cleaned up");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rebuild free block index. Storage path: [%1].",
                            m_internals->GetKeptDisplayPath(), e);
  }
}

void CTStg::CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                                    const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                                    bool noCommitPerItem) {
  // Every item, also those the access filter hides: their blocks must reach the compacted storage.
  CopyCompactedBlocks(
      source, m_internals, progress, copyItems, noCommitPerItem, [this](const std::shared_ptr<IItemsVisitor>& visitor) {
        CStgInternal::VisitStgItems(m_internals, std::string(), visitor, CStgInternal::walk_scope_t::all);
      });
}

}  // namespace stglib::tstg
