// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/item_visitors.h"

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/tstg/data_block_stat_accessor.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// The source layer as the kind the item of the storage being filled has.
template <typename T>
std::shared_ptr<T> SourceOfKind(const std::shared_ptr<shared::IFileLayer>& layer) {
  // The cast also gives null for a null layer, so a missing source ends in the same error as one
  // of another kind.
  std::shared_ptr<T> source = std::dynamic_pointer_cast<T>(layer);
  if (!source) throw exc::runtime_exc_t("Source item has wrong type.");
  return source;
}

// The record as the class its kind code names; a record of another class is damage.
template <typename T>
std::shared_ptr<T> RecordOfKind(const std::shared_ptr<IDirElemMeta>& item) {
  std::shared_ptr<T> record = std::dynamic_pointer_cast<T>(item);
  if (!record) throw exc::runtime_exc_t("Unexpected type of backup item: [%1].", util::to_str(item->GetType()));
  return record;
}

// The source's item of that path. A storage object of this process is read past the access
// filter: compaction keeps every item, also those the filter hides from callers. Other storages
// answer through their own file-layer lookup.
std::shared_ptr<shared::IFileLayer> SourceItem(const std::shared_ptr<IStg>& source, const std::string& folderPath,
                                               const std::string& name) {
  const std::shared_ptr<CTStg> own = std::dynamic_pointer_cast<CTStg>(source);
  if (!own) return source->TryGetFileLayer(folderPath, name);
  const std::shared_ptr<CStgInternal>& internals = own->GetInternals();
  const std::shared_ptr<CFolderMeta> folder =
      CDir::FindFolder(internals->GetMeta().GetDir()->GetRoot(), shared::SplitStgPath(folderPath));
  // A missing folder and a missing name both give null, which VisitItem turns into its "was not
  // found" error.
  if (!folder) return nullptr;
  const std::shared_ptr<IDirElemMeta> item = folder->FindItem(name);
  if (!item) return nullptr;
  // The kind comes from the source's own record, not from the item being filled. An external FIB
  // in the source therefore ends in the default branch, even though VisitItem has already skipped
  // external FIBs of the target.
  switch (item->GetType()) {
    case kDirItemIntFib:
      return OpenIntFib(folderPath, RecordOfKind<CIntFibMeta>(item), internals);
    case kDirItemIncrement:
      return OpenIncrement(folderPath, RecordOfKind<CIncrementMeta>(item), internals);
    case kDirItemPatch:
      return OpenPatch(folderPath, RecordOfKind<CPatchMeta>(item), internals);
    default:
      throw exc::runtime_exc_t("Source item has wrong type.");
  }
}

}  // namespace

CItemCompactVisitor::CItemCompactVisitor(std::shared_ptr<IStg> source, std::shared_ptr<CStgInternal> internals,
                                         const std::shared_ptr<ICopyProgressFactory>& progressFactory, bool copyItems,
                                         bool noCommitPerItem)
    : m_source(std::move(source)),
      m_internals(std::move(internals)),
      m_copyItems(copyItems),
      m_noCommitPerItem(noCommitPerItem) {
  // The count is taken once, from the blocks store being filled and not from the source. Without a
  // progress factory m_progress stays null and is handed to the copy calls that way.
  const std::uint64_t blocksCount = m_internals->GetBlocksStore()->GetBlocksCount();
  if (progressFactory) m_progress = progressFactory->CreateCopyProgress(blocksCount);
}

// Folders need no work of their own; their items arrive through VisitItem.
void CItemCompactVisitor::VisitFolder(const std::string& folderPath, const std::shared_ptr<CFolderMeta>&) {
  logging::channels::stg().info(util::str_format("Compacting items in folder [%1]...", folderPath));
}

// Opens the same path twice, once in the source storage and once from the given record in the
// storage being filled, and lets the target object take its blocks from the source object. The
// target record's kind picks the branch, and SourceOfKind then requires the source to be of that
// kind too.
void CItemCompactVisitor::VisitItem(const std::string& itemPath, const std::shared_ptr<IDirElemMeta>& item) {
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Performing block store compact for item [%1].", itemPath));
  std::string folderPath;
  std::string name;
  shared::SplitFolderAndName(itemPath, folderPath, name);
  const std::uint32_t type = item->GetType();
  // This test must come before the source lookup, since SourceItem throws for an external FIB it
  // finds. The early return also skips the flush, as nothing has changed.
  if (type == kDirItemExtFib) {
    scope.finish_with_message(util::str_format("Skipping external FIB [%1].", name));
    return;
  }
  const std::shared_ptr<shared::IFileLayer> layer = SourceItem(m_source, folderPath, name);
  // An item of the target without a counterpart in the source stops the visit with an error
  // instead of being left without its blocks unnoticed.
  if (!layer) throw exc::runtime_exc_t("Source item [%1] was not found.", name);
  switch (type) {
    case kDirItemIntFib: {
      const std::shared_ptr<CIntFib> target = OpenIntFib(folderPath, RecordOfKind<CIntFibMeta>(item), m_internals);
      // Internal FIBs have their own copy call, which takes the copy flag as a bool.
      target->CopyBlocksToBlockStore(SourceOfKind<IIntFib>(layer), m_progress, m_copyItems);
      break;
    }
    case kDirItemIncrement: {
      const std::shared_ptr<IIncrement> target =
          OpenIncrement(folderPath, RecordOfKind<CIncrementMeta>(item), m_internals);
      // Increments and patches share this form of call: the copy flag becomes a number, 1 for
      // copying items and 0 otherwise.
      target->ResyncBlockStore(SourceOfKind<IIncrement>(layer), m_progress, m_copyItems ? 1 : 0);
      break;
    }
    case kDirItemPatch: {
      const std::shared_ptr<IPatch> target = OpenPatch(folderPath, RecordOfKind<CPatchMeta>(item), m_internals);
      target->ResyncBlockStore(SourceOfKind<IPatch>(layer), m_progress, m_copyItems ? 1 : 0);
      break;
    }
    default:
      // SourceItem goes by the source's record, or by another storage's own lookup, so an unknown
      // kind in the target record can still get this far and has to be refused here.
      throw exc::runtime_exc_t("Unexpected type of backup item: [%1].", util::to_str(type));
  }
  // Flushing after each item means that a later item's failure comes after the finished ones were
  // flushed. With m_noCommitPerItem set, no flush happens here and the code driving the visitor
  // has to do it. An exception above skips the flush for the failing item.
  if (!m_noCommitPerItem) m_internals->GetMeta().Flush(true, "item compact finished");
  scope.finish_quietly();
}

CToIndexTransformVisitor::CToIndexTransformVisitor(std::shared_ptr<CStgInternal> internals)
    : m_internals(std::move(internals)) {}

// Block versions belong to items, so there is nothing to convert for a folder.
void CToIndexTransformVisitor::VisitFolder(const std::string&, const std::shared_ptr<CFolderMeta>&) {}

void CToIndexTransformVisitor::VisitItem(const std::string& itemPath, const std::shared_ptr<IDirElemMeta>& item) {
  try {
    // The cast tests for an ability instead of a kind code: a record without archive support is
    // passed over without an error, and a new kind of record takes part by implementing the
    // interface.
    const std::shared_ptr<IDirElemArchSupport> record = std::dynamic_pointer_cast<IDirElemArchSupport>(item);
    if (!record) return;
    // The accessor is built for each item over the same storage internals and lives only for this
    // call. The record does the conversion itself and uses the accessor for block statistics.
    CDataBlockStatAccessor stats(m_internals);
    record->ResetBlockVersions(stats);
  } catch (const std::exception& e) {
    // Adds the item path to the error, which still leaves this method, so a failed item is not
    // skipped.
    exc::rethrow_with_trace("Failed to convert item '%1' to index record", itemPath, e);
  }
}

}  // namespace stglib::tstg
