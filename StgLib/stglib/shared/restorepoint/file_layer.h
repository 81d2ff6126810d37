// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace cnt {
class CPropsDictionary;
}

namespace stglib::shared {

class IFileRestorePoint;
class IStgItemFingerprintProvider;

// One layer of a backed-up file as the restore side sees it: a full FIB, a patch, an increment,
// an external FIB, or a FIB or patch of the legacy format. Each exports itself into the restore
// point of the file being restored.
class IFileLayer {
 public:
  virtual ~IFileLayer() = default;

  virtual std::uint64_t GetSrcFileSize() = 0;
  // Adds the layer to the restore point as a restore layer and gives the restore point a
  // descriptor for every block that it still lacks. Only an increment reads forceExport.
  virtual void ExportFileBase(const std::shared_ptr<IFileRestorePoint>& restorePoint, bool forceExport) = 0;
  // Replaces the restore point's descriptors of archived blocks by this layer's blocks of equal
  // digests, where the layer can.
  virtual void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<IFileRestorePoint>& restorePoint) = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  virtual std::uint8_t GetClusterAlign() = 0;
  virtual std::shared_ptr<cnt::CPropsDictionary> GetProps() = 0;
  virtual std::shared_ptr<IStgItemFingerprintProvider> GetFingerprintsFL() = 0;
};

}  // namespace stglib::shared
