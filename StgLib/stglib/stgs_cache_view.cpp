// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stgs_cache_view.h"

#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "logging/channels.h"

namespace stglib::cache {

CStgsCacheView::CStgsCacheView(std::shared_ptr<CStgsCache> cache,
                               std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_cache(std::move(cache)), m_files(m_cache->GetFilesCache()), m_throttling(std::move(throttling)) {}

std::shared_ptr<shared::IRestoreStg> CStgsCacheView::GetStorage(const CStgPath& path) {
  const auto ticket = std::make_shared<SStgOpenTicket>(path, true);
  std::vector<stg_open_ticket_ptr_t> misses;
  m_cache->TakeCachedStorages({ticket}, misses);
  if (misses.empty()) {
    logging::channels::stg().info(util::str_format("Storage [%1] was retrieved from the cache.", path.ToString()));
    return ticket->readResult;
  }
  OpenStoragesBatch(m_throttling, misses, m_files, m_cache->GetConnectionsCache());
  m_cache->AddStorage(path, SCachedStg{ticket->readResult, ticket->writeResult});
  if (ticket->readResult) {
    if (const auto layer = ticket->readResult->GetStgPartitions()) m_files.Put(path, layer);
  }
  return ticket->readResult;
}

void CStgsCacheView::CloseStorage(const CStgPath& path) {
  if (m_cache->Contains(path)) m_cache->CloseStorage(path);
}

}  // namespace stglib::cache
