// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

namespace stglib::tstg {

class CDirLocksMap;
class IDirItemLock;
struct SDirItemRec;

// The handle of one open item of a folder, held by every record object of
// the item. While it lives the item holds a lock in the directory's lock
// map, so it is neither deleted nor renamed; the item's position is the
// lock's item id, which follows the item when earlier items are deleted.
class CDirItemAccessor {
 public:
  CDirItemAccessor(std::uint64_t itemId, std::shared_ptr<CDirLocksMap> locks,
                   std::shared_ptr<IMetaVec<SDirItemRec>> items);
  // Gives the lock back; a failure there is logged, never thrown.
  ~CDirItemAccessor();
  CDirItemAccessor(const CDirItemAccessor&) = delete;
  CDirItemAccessor& operator=(const CDirItemAccessor&) = delete;

  std::shared_ptr<const SDirItemRec> GetItemRec();
  // The record's page is opened for writing.
  std::shared_ptr<SDirItemRec> GetItemRecRW();

  std::uint64_t GetItemId() const;
  std::uint64_t GetFolderKey() const;
  const std::shared_ptr<IDirItemLock>& GetLock() const { return m_lock; }
  const std::shared_ptr<IMetaVec<SDirItemRec>>& GetItems() const { return m_items; }

 private:
  std::shared_ptr<IDirItemLock> m_lock;
  std::shared_ptr<IMetaVec<SDirItemRec>> m_items;
  std::shared_ptr<CDirLocksMap> m_locks;
};

}  // namespace stglib::tstg
