// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "StgLib/stglib/stg_path.h"

namespace stglib::shared {
class IStgFile;
class IStgPartitionLayer;
}  // namespace stglib::shared

namespace stglib::cache {

// The partition layer through which each cached storage of the current format reads its storage
// file, by storage path (in the storage path order). An entry holds one reference to its layer;
// a copy holds its own references to the same layers. No lock: one thread at a time.
class CStgFilesCache {
 public:
  using layer_ptr_t = std::shared_ptr<shared::IStgPartitionLayer>;

  // Empty when the path has no entry.
  layer_ptr_t Find(const CStgPath& path) const;
  // Replaces an existing entry.
  void Put(const CStgPath& path, layer_ptr_t layer);
  // Logs whether the path had an entry; never fails for a missing one.
  void Remove(const CStgPath& path);
  // The storage file of every entry in key order: "Partition layer is null." or "Throttling stg file
  // is null." for an entry that has none. Failures of the callback end the walk.
  void ForEachFile(const std::function<void(const std::shared_ptr<shared::IStgFile>&)>& callback) const;

  bool IsEmpty() const { return m_layers.empty(); }
  std::size_t GetSize() const { return m_layers.size(); }

 private:
  std::map<CStgPath, layer_ptr_t> m_layers;
};

}  // namespace stglib::cache
