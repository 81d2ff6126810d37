// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/cache/stg_files_cache.h"

#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib::cache {

// Maps storage paths to partition layers and reaches the storage files through them. Find hands
// out a shared reference, so a layer a caller has found outlives the removal of its entry. The
// walk goes from layer to data partition to file and stops with an exception at an entry that
// lacks either of the first two.
CStgFilesCache::layer_ptr_t CStgFilesCache::Find(const CStgPath& path) const {
  const auto found = m_layers.find(path);
  return found == m_layers.end() ? nullptr : found->second;
}

void CStgFilesCache::Put(const CStgPath& path, layer_ptr_t layer) { m_layers[path] = std::move(layer); }

void CStgFilesCache::Remove(const CStgPath& path) {
  const auto found = m_layers.find(path);
  // A missing entry is normal: the storages cache calls this for legacy storages too, which
  // AddStorage does not put here.
  if (found == m_layers.end()) {
    logging::channels::stg().info(1, util::str_format("There is no file '%1' in the files cache.", path.ToString()));
    return;
  }
  logging::channels::stg().info(1, util::str_format("File '%1' is found in file cache. Closing it.", path.ToString()));
  m_layers.erase(found);
}

void CStgFilesCache::ForEachFile(const std::function<void(const std::shared_ptr<shared::IStgFile>&)>& callback) const {
  // The callback must not remove the entry being visited, as that would invalidate the loop's
  // iterator.
  for (const auto& [path, layer] : m_layers) {
    if (!layer) throw exc::runtime_exc_t("Partition layer is null.");
    const std::shared_ptr<shared::CStgThrottlingFile> throttlingFile = layer->GetDataPartition();
    if (!throttlingFile) throw exc::runtime_exc_t("Throttling stg file is null.");
    callback(throttlingFile->GetFile());
  }
}

}  // namespace stglib::cache
