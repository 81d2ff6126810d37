// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"

#include <string>

#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/item_visitors.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

// Finishes a storage that so far holds only cloned metadata, either by copying in the data blocks
// its items use or by turning it into an index. Both jobs run in the same order: a visitor is
// walked over the items, the blocks store metadata is brought in line with the result, and a flush
// commits it. CopyCompactedBlocks takes the walk as a function, so callers can supply their own.
// Failures are rethrown with a text naming the job, and nothing here undoes earlier commits.
void CopyCompactedBlocks(const std::shared_ptr<IStg>& source, const std::shared_ptr<CStgInternal>& internals,
                         const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems, bool noCommitPerItem,
                         const std::function<void(const std::shared_ptr<IItemsVisitor>&)>& walkItems) {
  const std::string sourcePath = source->GetPath().GetEffectivePath();
  try {
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Performing storage [%1] compact...", sourcePath));
    walkItems(std::make_shared<CItemCompactVisitor>(source, internals, progress, copyItems, noCommitPerItem));
    // The copies allocated every block in use anew; the free ones get reusable index records.
    internals->GetMeta().GetBlocksStoreMeta()->RebuildFreeBlocksIndex();
    // Comes after the rebuild so that this commit includes the new free blocks index; with
    // noCommitPerItem set, the items' changes wait for it too.
    internals->GetMeta().Flush(true, "Storage compact finished");
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy compacted block store.", e);
  }
}

CMetaOnlyStgClone::CMetaOnlyStgClone(std::shared_ptr<CStgInternal> internals) : m_internals(std::move(internals)) {}

CMetaOnlyStgClone::~CMetaOnlyStgClone() = default;

void CMetaOnlyStgClone::CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                                                const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                                                bool noCommitPerItem) {
  CopyCompactedBlocks(
      source, m_internals, progress, copyItems, noCommitPerItem, [this](const std::shared_ptr<IItemsVisitor>& visitor) {
        // The scope has to cover all items: one left out would go on naming blocks that were never
        // copied into this storage.
        CStgInternal::VisitStgItems(m_internals, std::string(), visitor, CStgInternal::walk_scope_t::all);
      });
}

void CMetaOnlyStgClone::ConvertToIndex(std::uint64_t metaVersion) {
  // Made outside the try block because both the trace text and the catch handler use it.
  const std::string versionText = util::to_str(metaVersion);
  try {
    logging::trace_fail_t scope(
        logging::channels::stg(),
        util::str_format("Converting data storage '%1' into index storage, requested meta version '%2'.",
                         m_internals->GetKeptDisplayPath(), versionText));
    // Every item, also those the access filter hides: the blocks store is emptied below, so an
    // item left out would name blocks the index no longer has.
    CStgInternal::VisitStgItems(m_internals, std::string(), std::make_shared<CToIndexTransformVisitor>(m_internals),
                                CStgInternal::walk_scope_t::all);
    // The steps from here on must follow the walk: the index entries keep the stored size of their
    // data blocks, and items not yet transformed still name blocks that the reset removes.
    CMeta& meta = m_internals->GetMeta();
    // The items no longer name storage blocks: an index keeps no data blocks.
    meta.GetBlocksStoreMeta()->Reset();
    meta.GetMetaStore()->GetRuntimeStore()->SetVersion(metaVersion);
    meta.GetCryptoStore()->DeactivateMetaKeySet();
    // The only commit of the conversion, since the visitor makes none: transformed items, emptied
    // blocks store, new version and deactivated key set go in together.
    meta.Flush(true, "Index is constructed");
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to convert storage to index, storage '%1', meta version '%2'.",
                            m_internals->GetKeptDisplayPath(), versionText, e);
  }
}

}  // namespace stglib::tstg
