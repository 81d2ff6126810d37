// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_item_info.h"

namespace stglib::shared {
class IStgItemsCollection;
class IStgPartitionLayer;
}  // namespace stglib::shared

namespace stglib::tstg {

class CMeta;
class CStgFormat;
class IBlocksVisitor;
class ICopyProgressFactory;
class ICrossItemStgReader;
class ICrossItemStgWriter;
class IFolder;
class IItemsVisitor;
struct SMetaFlushSettings;
struct SStgMetrics;

// An opened storage of the current format. The storage library's own object and the remote
// proxy both implement it; holders share it and may call it from any thread.
class IStg : public shared::IRestoreStg {
 public:
  virtual std::shared_ptr<CStgFormat> GetFormat() const = 0;
  // Folder paths are internal storage paths: components split on "/" or "\", empty ones ignored.
  virtual std::shared_ptr<IFolder> CreateFolder(const std::string& folderPath) = 0;
  // Empty when the folder does not exist.
  virtual std::shared_ptr<IFolder> OpenFolder(const std::string& folderPath) = 0;
  virtual std::shared_ptr<ICrossItemStgWriter> GetCrossItemsWriter(
      const std::shared_ptr<shared::IStgItemsCollection>& items, const SMetaFlushSettings& flush) = 0;
  virtual std::shared_ptr<ICrossItemStgReader> GetCrossItemsReader(
      const std::shared_ptr<shared::IStgItemsCollection>& items) = 0;
  virtual void Dump(const std::string& dumpPath) = 0;
  virtual void Dump(std::ostream& out) = 0;
  virtual void Check(std::int32_t level) = 0;
  virtual void RebuildDeduplicationIndex() = 0;
  virtual void RebuildFreeBlockIndex() = 0;
  // Appends one entry per item, with its full internal path.
  virtual void EnumStgItems(std::vector<SStgItemInfo>& items) = 0;
  virtual void VisitStgItems(const std::string& rootPath, const std::shared_ptr<IItemsVisitor>& visitor) = 0;
  virtual void VisitStgBlocks(IBlocksVisitor& visitor) = 0;
  // Adds to the item counts of the record and sets the others.
  virtual void CollectMetrics(SStgMetrics& metrics) = 0;
  virtual void UpdateKeySet(const key_sets_t& keySets) = 0;
  virtual void SetKeySets(const key_sets_t& keySets) = 0;
  virtual void RemoveStorageKeys(bool clearUnencrypted) = 0;
  virtual void RemoveMetaKey() = 0;
  virtual void ActivateMetaKeySet() = 0;
  virtual void CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                                       const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                                       bool noCommitPerItem) = 0;
  virtual std::shared_ptr<CMeta> GetMetaPtr() = 0;
  virtual std::uint64_t GetMetaVersion() = 0;
};

}  // namespace stglib::tstg
