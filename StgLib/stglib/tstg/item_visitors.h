// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/items_visitor.h"

namespace stglib::tstg {

class CStgInternal;
class IStg;

// The per-item work of a storage compaction. The storage being filled has metadata cloned from
// the source storage but lacks (some of) its data blocks: for every internal FIB, patch and
// increment the visitor opens the item of the same path in the source and copies the data blocks
// the item uses that the storage being filled does not hold yet, so a block shared by several
// items is copied once. External FIBs are skipped: their data lies outside the storage.
// Made for one walk, on the walking thread.
class CItemCompactVisitor final : public IItemsVisitor {
 public:
  // Asks the factory (which may be empty) once for the progress of the storage being filled.
  CItemCompactVisitor(std::shared_ptr<IStg> source, std::shared_ptr<CStgInternal> internals,
                      const std::shared_ptr<ICopyProgressFactory>& progressFactory, bool copyItems,
                      bool noCommitPerItem);

  void VisitFolder(const std::string& folderPath, const std::shared_ptr<CFolderMeta>& folder) override;
  // "Source item [%1] was not found.", "Source item has wrong type.", "Unexpected type of backup
  // item: [%1]."; commits "item compact finished" after the item unless told not to.
  void VisitItem(const std::string& itemPath, const std::shared_ptr<IDirElemMeta>& item) override;

 private:
  const std::shared_ptr<IStg> m_source;
  const std::shared_ptr<CStgInternal> m_internals;
  copy_progress_ptr_t m_progress;
  // The delayed-load flag of the source block reads.
  const bool m_copyItems;
  const bool m_noCommitPerItem;
};

// The per-item work of turning a metadata-only clone into an index storage: every record that can
// hold archived blocks (internal FIB, patch, increment) turns its stored entries into index
// entries that keep the stored size of their data block, and drops its block version table.
// Folders and external FIBs are left alone. Commits nothing: the caller commits once after the
// walk. Made for one walk, on the walking thread.
class CToIndexTransformVisitor final : public IItemsVisitor {
 public:
  explicit CToIndexTransformVisitor(std::shared_ptr<CStgInternal> internals);

  void VisitFolder(const std::string& folderPath, const std::shared_ptr<CFolderMeta>& folder) override;
  // "Failed to convert item '%1' to index record" over any failure.
  void VisitItem(const std::string& itemPath, const std::shared_ptr<IDirElemMeta>& item) override;

 private:
  const std::shared_ptr<CStgInternal> m_internals;
};

}  // namespace stglib::tstg
