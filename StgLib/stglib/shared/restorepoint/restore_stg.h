#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_path.h"

namespace stglib::shared {

class IFileLayer;

// An opened storage as the restore side sees it, whatever its format.
class IRestoreStg {
 public:
  // The layer of the file at that folder path and name; empty when there is none.
  virtual std::shared_ptr<IFileLayer> TryGetFileLayer(const std::string& folderPath, const std::string& fileName) = 0;
  virtual SStgStat GetStat() = 0;
  virtual std::uint32_t GetStdBlockSize() const = 0;
  virtual std::uint32_t GetClusterAlign() const = 0;
  virtual void Close() = 0;
  virtual CStgPath GetPath() const = 0;
  virtual ~IRestoreStg() = default;
};

}  // namespace stglib::shared
