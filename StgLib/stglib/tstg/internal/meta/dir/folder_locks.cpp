// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/folder_locks.h"

#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Keeps at most one counted lock object per item of a folder. Lock returns the existing object
// with one more reference or adds a new one, and Unlock drops it from the list once its count
// reaches zero, ignoring an id that has no lock. Locks are found by item id, so OnItemDeleted must
// renumber them when the items move. Release stops at zero instead of wrapping round.
std::uint64_t CDirItemLock::Release() {
  if (m_lockCount != 0) --m_lockCount;
  return m_lockCount;
}

std::shared_ptr<CDirItemLock> CFolderLocks::Find(std::uint64_t itemId) const {
  for (const auto& lock : m_locks)
    if (lock->GetItemId() == itemId) return lock;
  return nullptr;
}

std::shared_ptr<IDirItemLock> CFolderLocks::Lock(std::uint64_t itemId) {
  if (const auto lock = Find(itemId)) {
    lock->AddRef();
    return lock;
  }
  auto lock = std::make_shared<CDirItemLock>(m_folderKey, itemId);
  m_locks.push_back(lock);
  return lock;
}

void CFolderLocks::Unlock(std::uint64_t itemId) {
  for (auto it = m_locks.begin(); it != m_locks.end(); ++it) {
    if ((*it)->GetItemId() != itemId) continue;
    if ((*it)->Release() == 0) m_locks.erase(it);
    return;
  }
}

bool CFolderLocks::IsLocked(std::uint64_t itemId) const { return Find(itemId) != nullptr; }

void CFolderLocks::OnItemDeleted(std::uint64_t deletedId) {
  // Refused before any lock moves: a lock renumbered ahead of the refusal
  // would leave its accessor on the item in front of its own.
  if (IsLocked(deletedId))
    throw exc::runtime_exc_t("ASSERT: There is an active lock for the deleted item. Item ID: [%1].", deletedId);
  // Locks follow their items: after item 3 is deleted, locks on 4 and 7 become 3 and 6, and one on
  // 2 stays.
  for (const auto& lock : m_locks) {
    const std::uint64_t id = lock->GetItemId();
    if (id > deletedId) lock->SetItemId(id - 1);
  }
}

void CFolderLocks::GetLocks(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
                            std::map<std::uint64_t, std::shared_ptr<IDirItemLock>>& locks) const {
  for (const auto& lock : m_locks) {
    const std::uint64_t id = lock->GetItemId();
    // The range is half-open: from 2 to 5 takes 2, 3 and 4. A bound not given leaves that side
    // open.
    if ((from && id < *from) || (to && id >= *to)) continue;
    locks[id] = lock;
  }
}

}  // namespace stglib::tstg
