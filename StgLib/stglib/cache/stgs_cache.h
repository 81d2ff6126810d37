// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "StgLib/stglib/cache/stg_files_cache.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"

namespace stglib::cache {

// The shared state that a storages cache hands to the factories on every open. It holds nothing in
// this system; clearing it does nothing.
class CStgConnectionsCache {
 public:
  void Clear() {}
};

// One cached storage: the instance serving read-only requests and the one serving read/write
// requests, either of which may be empty.
struct SCachedStg {
  std::shared_ptr<shared::IRestoreStg> readStg;
  std::shared_ptr<tstg::IStg> writeStg;
};

// The storages a task opened, each once, shared by every user of the cache, with the partition
// layers of its current-format storages (the files cache the opening routines reuse). Keys are
// in the storage path order.
//
// Holding is not closing: destroying the cache only drops its references (connections cache,
// then files cache, then storages) and logs nothing; a storage closes with its last holder.
// CloseStorage and CloseAll close explicitly.
//
// No lock: each cache is used by one thread at a time.
class CStgsCache {
 public:
  // With a new connections cache.
  CStgsCache();
  // Sharing the given one.
  explicit CStgsCache(std::shared_ptr<CStgConnectionsCache> connections);
  CStgsCache(const CStgsCache&) = delete;
  CStgsCache& operator=(const CStgsCache&) = delete;

  bool Contains(const CStgPath& path) const;
  CStgFilesCache& GetFilesCache() { return m_filesCache; }
  std::shared_ptr<CStgConnectionsCache> GetConnectionsCache() const { return m_connections; }

  // Attaches what the cache holds to each ticket and appends the others to the misses, in ticket
  // order. A cached entry without the instance a ticket needs fails the call; tickets served before
  // keep what they received.
  void TakeCachedStorages(const std::vector<stg_open_ticket_ptr_t>& tickets,
                          std::vector<stg_open_ticket_ptr_t>& misses);
  // Sets (or overwrites) the entry and, for a storage of the current format, its files cache entry.
  void AddStorage(const CStgPath& path, const SCachedStg& storage);
  // Closes and forgets one storage; a failed close keeps the entry. A legacy storage, which has
  // no close, is only released.
  void CloseStorage(const CStgPath& path);
  // Closes and forgets every storage in key order; the first failed close keeps its entry and the
  // ones after it.
  void CloseAll();
  // The storage file of every files cache entry, in key order.
  void ForEachFile(const std::function<void(const std::shared_ptr<shared::IStgFile>&)>& callback) const;

  std::size_t GetSize() const { return m_storages.size(); }

 private:
  void CloseEntry(const CStgPath& path, const SCachedStg& entry);

  std::map<CStgPath, SCachedStg> m_storages;
  CStgFilesCache m_filesCache;
  std::shared_ptr<CStgConnectionsCache> m_connections;
};

// Has the storage library context make its storages caches as new empty CStgsCache objects, and
// close them with CloseAll.
void InstallStgsCacheMaker();

}  // namespace stglib::cache
