// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stgs_cache_view.h"

#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "logging/channels.h"

namespace stglib::cache {

// Serves storages out of a shared cache and opens those it lacks. GetStorage is a cache look-up
// followed, on a miss, by OpenAside and Adopt, the same two steps a caller may run apart. m_files
// is read through m_cache, not the moved-from parameter, which works because m_cache is declared
// first.
CStgsCacheView::CStgsCacheView(std::shared_ptr<CStgsCache> cache,
                               std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_cache(std::move(cache)), m_files(m_cache->GetFilesCache()), m_throttling(std::move(throttling)) {}

std::shared_ptr<shared::IRestoreStg> CStgsCacheView::GetStorage(const CStgPath& path) {
  const auto ticket = std::make_shared<SStgOpenTicket>(path, true);
  std::vector<stg_open_ticket_ptr_t> misses;
  // A ticket left in misses was not cached; otherwise the call has filled its readResult.
  m_cache->TakeCachedStorages({ticket}, misses);
  if (misses.empty()) {
    logging::channels::stg().info(util::str_format("Storage [%1] was retrieved from the cache.", path.ToString()));
    return ticket->readResult;
  }
  const auto storage = OpenAside(path);
  Adopt(path, storage);
  return storage;
}

std::shared_ptr<shared::IRestoreStg> CStgsCacheView::OpenAside(const CStgPath& path) const {
  // Only the layer of this file: the open itself runs outside the lock.
  CStgFilesCache files;
  {
    std::lock_guard<std::mutex> guard(m_filesLock);
    if (auto layer = m_files.Find(path)) files.Put(path, std::move(layer));
  }
  const auto ticket = std::make_shared<SStgOpenTicket>(path, true);
  OpenStoragesBatch(m_throttling, {ticket}, files, m_cache->GetConnectionsCache());
  return ticket->readResult;
}

void CStgsCacheView::Adopt(const CStgPath& path, const std::shared_ptr<shared::IRestoreStg>& storage) {
  // The cache is told before the null check, so a null storage is passed on as well; only the
  // layer step below needs a real one.
  m_cache->AddStorage(path, SCachedStg{storage, nullptr});
  if (!storage) return;
  if (const auto layer = storage->GetStgPartitions()) {
    std::lock_guard<std::mutex> guard(m_filesLock);
    m_files.Put(path, layer);
  }
}

bool CStgsCacheView::IsCached(const CStgPath& path) const { return m_cache->Contains(path); }

void CStgsCacheView::CloseStorage(const CStgPath& path) {
  // Closing a path the cache does not hold does nothing.
  if (m_cache->Contains(path)) m_cache->CloseStorage(path);
}

}  // namespace stglib::cache
