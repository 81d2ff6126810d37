// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/block_map_store.h"

#include "core/exc/exceptions.h"

namespace stglib::shared {

// Keeps one shared table from storage GUID to block map. A map must be set before it can be
// fetched, and an existing entry must be removed before another map can be set for the same
// storage.
std::shared_ptr<CBlockMapStore> CBlockMapStore::Instance() {
  static const std::shared_ptr<CBlockMapStore> instance = std::make_shared<CBlockMapStore>();
  return instance;
}

void CBlockMapStore::SetBlockMap(const util::guid_t& storageId, std::shared_ptr<IDigestBlockMap> blockMap) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Checked first because emplace on an existing key would silently keep the old map.
  if (m_blockMaps.count(storageId) != 0)
    throw exc::runtime_exc_t("Block map for storage '%1' was already set", util::guid_to_astr(storageId));
  m_blockMaps.emplace(storageId, std::move(blockMap));
}

std::shared_ptr<IDigestBlockMap> CBlockMapStore::GetBlockMap(const util::guid_t& storageId) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const auto found = m_blockMaps.find(storageId);
  if (found == m_blockMaps.end())
    throw exc::runtime_exc_t("Block map for storage '%1' not found", util::guid_to_astr(storageId));
  return found->second;
}

void CBlockMapStore::RemoveBlockMap(const util::guid_t& storageId) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Callers that fetched the map earlier still hold their own reference, so it can outlive its
  // entry.
  m_blockMaps.erase(storageId);
}

}  // namespace stglib::shared
