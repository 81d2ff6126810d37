// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_path.h"

namespace crypto {
class CKeySet;
}

namespace stglib::shared {

class IFileLayer;
class IStgPartitionLayer;

// An opened storage as the restore side sees it, whatever its format.
class IRestoreStg {
 public:
  // The layer of the file at that folder path and name; empty when there is none.
  virtual std::shared_ptr<IFileLayer> TryGetFileLayer(const std::string& folderPath, const std::string& fileName) = 0;
  virtual SStgStat GetStat() = 0;
  virtual std::uint32_t GetStdBlockSize() const = 0;
  virtual std::uint32_t GetClusterAlign() const = 0;
  virtual void Close() = 0;
  // False for a format with nothing to close or flush: dropping the last reference releases it,
  // and Close refuses.
  virtual bool NeedsClose() const = 0;
  // The partition layer the storage reads its file through; empty for a format that reads the
  // file directly.
  virtual std::shared_ptr<IStgPartitionLayer> GetStgPartitions() = 0;
  // Appends the key sets of the storage's crypto store; a format without one appends nothing.
  virtual void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>& keySets) = 0;
  virtual CStgPath GetPath() const = 0;
  // Lets go of metadata held in memory only for speed (a current-format storage's clean banks):
  // a reader calls it once it has taken what it needs for now; later calls read it again. A
  // format that holds none does nothing.
  virtual void ReleaseCachedMeta() {}
  virtual ~IRestoreStg() = default;
};

}  // namespace stglib::shared
