// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>

#include "StgLib/stglib/cache/stg_files_cache.h"
#include "StgLib/stglib/stg_path.h"

namespace io {
class CRepositoryThrottlingCtx;
}

namespace stglib::shared {
class IRestoreStg;
}

namespace stglib::cache {

class CStgsCache;

// How the restore point builder gets storages from a storages cache: read-only, each opened once
// and registered in the cache. The view keeps a copy of the cache's files cache taken when it is
// made and adds the layers of what it opens to that copy only, so the layers it saw stay alive
// with it, also after the cache closed their storages. One thread at a time, but for OpenAside,
// which other threads may call meanwhile.
class CStgsCacheView {
 public:
  CStgsCacheView(std::shared_ptr<CStgsCache> cache, std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  // The cached storage, or one opened read-only (reusing the view's layer of its file) and
  // registered in the cache.
  std::shared_ptr<shared::IRestoreStg> GetStorage(const CStgPath& path);
  // Closes and forgets the storage in the cache, when the cache holds it; the layers the view saw
  // stay alive, and a later GetStorage opens it again.
  void CloseStorage(const CStgPath& path);

  bool IsCached(const CStgPath& path) const;
  // Opens the storage read-only as GetStorage does, reusing the view's layer of its file, but
  // leaves the cache alone: for threads that open the storages of a chain ahead of the one that
  // applies them. The path must be one the cache does not hold.
  std::shared_ptr<shared::IRestoreStg> OpenAside(const CStgPath& path) const;
  // Registers a storage OpenAside opened, as GetStorage registers one it opens.
  void Adopt(const CStgPath& path, const std::shared_ptr<shared::IRestoreStg>& storage);

  const CStgFilesCache& GetFilesCache() const { return m_files; }

 private:
  // Released in reverse: throttling, files, cache.
  std::shared_ptr<CStgsCache> m_cache;
  // Guards m_files against OpenAside's look-ups.
  mutable std::mutex m_filesLock;
  CStgFilesCache m_files;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling;
};

}  // namespace stglib::cache
