// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>

// Use marks of open directory items. An item is named inside its folder by
// its position (item id); every open item accessor holds a lock on it, so
// the directory refuses to delete it, and the locks of a folder are
// renumbered when an item in front of them is deleted. Locks are counted,
// not exclusive, and live only in memory. Nothing here synchronises
// threads: one directory is used from one thread at a time.
namespace stglib::tstg {

class IDirItemLock {
 public:
  virtual std::uint64_t GetFolderKey() = 0;
  virtual std::uint64_t GetItemId() = 0;
  virtual ~IDirItemLock() = default;
  virtual void SetItemId(std::uint64_t itemId) = 0;
};

class CDirItemLock : public IDirItemLock {
 public:
  CDirItemLock(std::uint64_t folderKey, std::uint64_t itemId) : m_folderKey(folderKey), m_itemId(itemId) {}

  std::uint64_t GetFolderKey() override { return m_folderKey; }
  std::uint64_t GetItemId() override { return m_itemId; }
  void SetItemId(std::uint64_t itemId) override { m_itemId = itemId; }

  void AddRef() { ++m_lockCount; }
  // The new count; never below 0.
  std::uint64_t Release();
  std::uint64_t GetLockCount() const { return m_lockCount; }

 private:
  std::uint64_t m_folderKey;
  std::uint64_t m_itemId;
  std::uint64_t m_lockCount = 1;
};

// The locks of one folder, at most one per item id, in creation order.
class CFolderLocks {
 public:
  explicit CFolderLocks(std::uint64_t folderKey) : m_folderKey(folderKey) {}

  std::uint64_t GetFolderKey() const { return m_folderKey; }
  // The item's lock, shared by every holder; its count grows by one.
  std::shared_ptr<IDirItemLock> Lock(std::uint64_t itemId);
  // One holder less; the lock goes at 0. An item without a lock is no error.
  void Unlock(std::uint64_t itemId);
  bool IsLocked(std::uint64_t itemId) const;
  bool IsEmpty() const { return m_locks.empty(); }
  // After item `deletedId` left the folder, later items move one place down.
  // "ASSERT: There is an active lock for the deleted item. Item ID: [%1]."
  // when the deleted item itself is locked.
  void OnItemDeleted(std::uint64_t deletedId);
  // Every lock with from <= item id < to (each bound when given), by item id.
  void GetLocks(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to,
                std::map<std::uint64_t, std::shared_ptr<IDirItemLock>>& locks) const;

 private:
  std::shared_ptr<CDirItemLock> Find(std::uint64_t itemId) const;

  std::uint64_t m_folderKey;
  std::list<std::shared_ptr<CDirItemLock>> m_locks;
};

}  // namespace stglib::tstg
