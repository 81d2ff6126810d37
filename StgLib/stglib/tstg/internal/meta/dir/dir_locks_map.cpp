// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"

namespace stglib::tstg {

// Groups the item locks of a directory by folder key, making a folder's entry on its first lock
// and dropping it when Unlock leaves it empty. For a folder without an entry the other calls do
// nothing or report no lock.
std::shared_ptr<IDirItemLock> CDirLocksMap::Lock(std::uint64_t folderKey, std::uint64_t itemId) {
  auto& folder = m_folders[folderKey];
  if (!folder) folder = std::make_shared<CFolderLocks>(folderKey);
  return folder->Lock(itemId);
}

void CDirLocksMap::Unlock(const std::shared_ptr<IDirItemLock>& lock) {
  const auto found = m_folders.find(lock->GetFolderKey());
  if (found == m_folders.end()) return;
  found->second->Unlock(lock->GetItemId());
  // Without this erase HasFolder would go on reporting a folder whose last lock is gone.
  if (found->second->IsEmpty()) m_folders.erase(found);
}

bool CDirLocksMap::IsLocked(std::uint64_t folderKey, std::uint64_t itemId) const {
  const auto found = m_folders.find(folderKey);
  return found != m_folders.end() && found->second->IsLocked(itemId);
}

void CDirLocksMap::OnItemErased(std::uint64_t folderKey, std::uint64_t itemId) {
  const auto found = m_folders.find(folderKey);
  if (found != m_folders.end()) found->second->OnItemDeleted(itemId);
}

void CDirLocksMap::GetLocks(std::uint64_t folderKey, std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
                            std::map<std::uint64_t, std::shared_ptr<IDirItemLock>>& locks) const {
  // Cleared before the lookup, so a folder without locks yields an empty map and not the caller's
  // old entries.
  locks.clear();
  const auto found = m_folders.find(folderKey);
  if (found != m_folders.end()) found->second->GetLocks(from, to, locks);
}

}  // namespace stglib::tstg
