// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/obj_stg/obj_path.h"

namespace buffers {
class IDataBuffer;
}

namespace stglib::obj_stg {

// Block totals of an object storage, in bytes.
struct SObjStgMetrics {
  std::uint64_t usedSourceSize = 0;  // original sizes of the blocks in use
  std::uint64_t usedStoredSize = 0;  // compressed sizes of the blocks in use
  std::uint64_t freeAllocSize = 0;   // allocated sizes of the blocks not in use
  std::uint64_t usedAllocSize = 0;   // allocated sizes of the blocks in use
  std::uint64_t partitionSize = 0;   // the data partition's file size
};

// The changes an update may make. Valid only inside IObjStgUpdate::Apply; nothing is durable
// before the Update that applies it commits.
class IObjStgUpdater {
 public:
  virtual void CreateDirectory(const SObjPath& path) = 0;
  virtual void RemoveDirectory(const SObjPath& path) = 0;
  // Renames any item kind.
  virtual void RenameDirectory(const SObjPath& path, const std::string& newName) = 0;
  virtual void WriteObject(const SObjPath& path, const std::shared_ptr<buffers::IDataBuffer>& data) = 0;
  // Always fails with "Not supported.".
  virtual void UnsupportedOp() = 0;
  virtual void DeleteObject(const SObjPath& path) = 0;

 protected:
  ~IObjStgUpdater() = default;
};

// One caller-defined change of a batch. Apply must use only the updater it is given: calling the
// object storage itself from there waits for the lock Update holds.
class IObjStgUpdate {
 public:
  virtual ~IObjStgUpdate() = default;
  virtual void Apply(IObjStgUpdater& updater) = 0;
};

// A storage file used as a tree of directories holding whole objects.
class IObjStg {
 public:
  // Both append to `out`: the sub-folders, or the objects (internal FIBs only), of the folder
  // the parent path names.
  virtual void EnumDirectories(const SObjPath& parent, std::vector<SObjPath>& out) = 0;
  virtual void EnumObjects(const SObjPath& parent, std::vector<SObjPath>& out) = 0;
  virtual std::shared_ptr<buffers::IDataBuffer> ReadObject(const SObjPath& path) = 0;
  // Always fails with "Not supported.".
  virtual SObjPath UnsupportedLockedOp() = 0;
  // Applies the updates in order and commits the metadata once. After a failure the object
  // storage refuses every further operation until it is opened again.
  virtual void Update(const std::vector<std::shared_ptr<IObjStgUpdate>>& updates) = 0;
  virtual std::uint64_t GetStorageFileSize() = 0;
  virtual void GetMetrics(SObjStgMetrics& metrics) = 0;
  virtual ~IObjStg() = default;
};

}  // namespace stglib::obj_stg
