// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "core/util/guid.h"

namespace stglib::shared {

class IDigestBlockMap;

// The process-wide registry of block maps by storage GUID: code that builds a block map for a
// storage registers it, code that later works on that storage fetches it. An entry keeps its map
// alive until removed. Every operation holds the recursive mutex for its whole run.
class CBlockMapStore {
 public:
  // Created on the first call.
  static std::shared_ptr<CBlockMapStore> Instance();

  // "Block map for storage '%1' was already set": an entry is never replaced.
  void SetBlockMap(const util::guid_t& storageId, std::shared_ptr<IDigestBlockMap> blockMap);
  // "Block map for storage '%1' not found".
  std::shared_ptr<IDigestBlockMap> GetBlockMap(const util::guid_t& storageId) const;
  // A missing entry is no error.
  void RemoveBlockMap(const util::guid_t& storageId);

 private:
  mutable std::recursive_mutex m_lock;
  std::map<util::guid_t, std::shared_ptr<IDigestBlockMap>> m_blockMaps;
};

}  // namespace stglib::shared
