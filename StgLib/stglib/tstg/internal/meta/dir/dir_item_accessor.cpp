// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"

#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "core/log/exc_log.h"

namespace stglib::tstg {

// Keeps one directory item locked for as long as the accessor lives and reaches its record through
// that lock. The constructor locks under the items vector's root page as folder key, and record
// access asks the lock for the item id at the time of the call, since erasing an earlier item
// moves it down.
CDirItemAccessor::CDirItemAccessor(std::uint64_t itemId, std::shared_ptr<CDirLocksMap> locks,
                                   std::shared_ptr<IMetaVec<SDirItemRec>> items)
    : m_items(std::move(items)), m_locks(std::move(locks)) {
  m_lock = m_locks->Lock(m_items->GetRootPage(), itemId);
}

CDirItemAccessor::~CDirItemAccessor() {
  // An exception leaving a destructor ends the process, so a failed unlock is logged and
  // swallowed.
  try {
    m_locks->Unlock(m_lock);
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

std::shared_ptr<const SDirItemRec> CDirItemAccessor::GetItemRec() { return m_items->GetRecordRO(m_lock->GetItemId()); }

std::shared_ptr<SDirItemRec> CDirItemAccessor::GetItemRecRW() { return m_items->GetRecordRW(m_lock->GetItemId()); }

std::uint64_t CDirItemAccessor::GetItemId() const { return m_lock->GetItemId(); }

std::uint64_t CDirItemAccessor::GetFolderKey() const { return m_lock->GetFolderKey(); }

}  // namespace stglib::tstg
