// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"

#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

namespace stglib::tstg {

// Reads and writes a folder's item count and items root page directly in the metadata that holds
// them, with no cached copy. The root folder uses a pointer obtained from the roots object before
// that object is moved into its member, so m_ref must stay declared first. A sub-folder asks its
// item accessor on each call and takes the writable record only to change the count.
CRootFolderHdr::CRootFolderHdr(std::shared_ptr<CMetaRoots> roots)
    : m_ref(roots->GetRootFolderHdrRec()), m_roots(std::move(roots)) {}

std::uint64_t CRootFolderHdr::GetItemsCount() { return m_ref->childrenCount; }

void CRootFolderHdr::SetItemsCount(std::uint64_t count) { m_ref->childrenCount = count; }

std::uint64_t CRootFolderHdr::GetItemsRootPage() { return m_ref->rootFolderPage; }

std::uint64_t CSubFolderHdr::GetItemsCount() { return m_item->GetItemRec()->folder.itemsCount; }

void CSubFolderHdr::SetItemsCount(std::uint64_t count) { m_item->GetItemRecRW()->folder.itemsCount = count; }

std::uint64_t CSubFolderHdr::GetItemsRootPage() { return m_item->GetItemRec()->folder.itemsRootPage; }

std::string CSubFolderHdr::GetName() { return m_item->GetItemRec()->GetName(); }

}  // namespace stglib::tstg
