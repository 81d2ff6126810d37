// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "StgLib/stglib/tstg/internal/meta/dir/folder_locks.h"

namespace stglib::tstg {

// The lock table of one directory: folder key (the root page id of the
// folder's items vector) to that folder's locks; an entry exists while its
// folder has a lock. No mutex: callers keep calls on one directory apart.
class CDirLocksMap {
 public:
  std::shared_ptr<IDirItemLock> Lock(std::uint64_t folderKey, std::uint64_t itemId);
  // One holder of the lock less; drops the folder's entry once it is empty.
  void Unlock(const std::shared_ptr<IDirItemLock>& lock);
  bool IsLocked(std::uint64_t folderKey, std::uint64_t itemId) const;
  // Moves the locks of the folder's later items down by one.
  void OnItemErased(std::uint64_t folderKey, std::uint64_t itemId);
  // Clears `locks`, then fills it with the folder's locks in [from, to).
  void GetLocks(std::uint64_t folderKey, std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
                std::map<std::uint64_t, std::shared_ptr<IDirItemLock>>& locks) const;

  bool HasFolder(std::uint64_t folderKey) const { return m_folders.count(folderKey) != 0; }

 private:
  std::map<std::uint64_t, std::shared_ptr<CFolderLocks>> m_folders;
};

}  // namespace stglib::tstg
