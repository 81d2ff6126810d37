// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/cache/stgs_cache.h"

#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib::cache {

// Keeps opened storages by path and, beside them, the partition layers of those that have one.
// TakeCachedStorages serves tickets from the map and leaves the misses to its caller; AddStorage
// is how a storage enters. Closing runs CloseEntry first and only then erases from both caches, so
// a storage whose close throws stays known in both. InstallStgsCacheMaker registers creation and
// CloseAll with the library context.
CStgsCache::CStgsCache() : m_connections(std::make_shared<CStgConnectionsCache>()) {}

CStgsCache::CStgsCache(std::shared_ptr<CStgConnectionsCache> connections) : m_connections(std::move(connections)) {}

bool CStgsCache::Contains(const CStgPath& path) const { return m_storages.find(path) != m_storages.end(); }

void CStgsCache::TakeCachedStorages(const std::vector<stg_open_ticket_ptr_t>& tickets,
                                    std::vector<stg_open_ticket_ptr_t>& misses) {
  for (const stg_open_ticket_ptr_t& ticket : tickets) {
    const auto found = m_storages.find(ticket->path);
    if (found == m_storages.end()) {
      misses.push_back(ticket);
      continue;
    }
    const SCachedStg& cached = found->second;
    if (ticket->readOnly) {
      // An entry that holds only a write instance fails a read-only ticket; the write instance is
      // not lent out in its place.
      if (!cached.readStg) {
        throw exc::runtime_exc_t(
            "The backup cache does not contain reference to a storage instance opened in read-only mode. Storage: "
            "[%1].",
            ticket->path.ToString());
      }
      ticket->readResult = cached.readStg;
    } else {
      if (!cached.writeStg) {
        throw exc::runtime_exc_t(
            "The backup cache does not contain reference to a storage instance opened in RW mode. Storage: [%1].",
            ticket->path.ToString());
      }
      // The read instance goes along even when it is empty; a read/write ticket requires only the
      // write instance.
      ticket->readResult = cached.readStg;
      ticket->writeResult = cached.writeStg;
    }
  }
}

void CStgsCache::AddStorage(const CStgPath& path, const SCachedStg& storage) {
  m_storages[path] = storage;
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  // With both instances present, the write instance's layer is the one recorded, and the read
  // instance is not asked.
  if (storage.writeStg)
    layer = storage.writeStg->GetStgPartitions();
  else if (storage.readStg)
    layer = storage.readStg->GetStgPartitions();
  if (!layer) {
    logging::channels::stg().warning(
        "Storage [%1] is a legacy storage. The cache of storage files will not be updated.", path.ToString());
    return;
  }
  m_filesCache.Put(path, layer);
}

void CStgsCache::CloseEntry(const CStgPath&, const SCachedStg& entry) {
  // A storage with nothing to close refuses Close: dropping the cache's reference releases it.
  // Calling it would keep it, and every entry after it, cached for good.
  if (entry.readStg && entry.readStg->NeedsClose()) entry.readStg->Close();
  // The write instance closes last and without a NeedsClose test. A throw from either close leaves
  // before the callers erase the entry.
  if (entry.writeStg) entry.writeStg->Close();
}

void CStgsCache::CloseStorage(const CStgPath& path) {
  const auto found = m_storages.find(path);
  if (found != m_storages.end()) {
    logging::channels::stg().info(
        util::str_format("Storage object '%1' is found in storages cache and will be closed.", path.ToString()));
    CloseEntry(found->first, found->second);
    m_storages.erase(found);
  }
  // Runs even when no storage was found above, so a layer put in directly through GetFilesCache is
  // dropped as well.
  m_filesCache.Remove(path);
}

void CStgsCache::CloseAll() {
  if (m_storages.empty()) {
    logging::channels::stg().info("Storages cache is empty : skipping cleanup.");
    return;
  }
  // Each pass takes the first entry afresh, because the previous one has been erased. A pass
  // either removes one entry or throws, so the loop ends.
  while (!m_storages.empty()) {
    const auto first = m_storages.begin();
    // The key goes with the entry: the files cache is cleaned up with a copy.
    const CStgPath path = first->first;
    logging::channels::stg().info(1, util::str_format("Closing storage '%1'.", path.ToString()));
    CloseEntry(path, first->second);
    m_storages.erase(first);
    m_filesCache.Remove(path);
  }
  // Reached only after every storage has closed; a failed close leaves the connections cache
  // untouched.
  m_connections->Clear();
}

void CStgsCache::ForEachFile(const std::function<void(const std::shared_ptr<shared::IStgFile>&)>& callback) const {
  m_filesCache.ForEachFile(callback);
}

void InstallStgsCacheMaker() {
  CStgLibContext::InstallStgsCacheMaker([] { return std::make_shared<CStgsCache>(); });
  CStgLibContext::InstallStgsCacheCloser([](CStgsCache& cache) { cache.CloseAll(); });
}

}  // namespace stglib::cache
