// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/tstg/stg.h"

namespace stglib::tstg {

class CStgInternal;

// The storage object: a facade over the storage internals that fetches what each call needs at
// the moment of the call, so a Close through any holder of the internals reaches every later
// call. No lock and no state of its own; destroying it does not close the storage.
class CTStg final : public IStg {
 public:
  explicit CTStg(std::shared_ptr<CStgInternal> internals);
  ~CTStg() override;
  CTStg(const CTStg&) = delete;
  CTStg& operator=(const CTStg&) = delete;

  // The restore view, the folders, cross-item access, dumps and checks (stg_object.cpp).
  std::shared_ptr<shared::IFileLayer> TryGetFileLayer(const std::string& folderPath,
                                                      const std::string& fileName) override;
  std::uint32_t GetStdBlockSize() const override;
  std::uint32_t GetClusterAlign() const override;
  void Close() override;
  // Closing flushes the metadata and lets the file go.
  bool NeedsClose() const override { return true; }
  CStgPath GetPath() const override;
  // Drops the bank cache's clean banks that no one views; a closed storage has none.
  void ReleaseCachedMeta() override;
  std::shared_ptr<CStgFormat> GetFormat() const override;
  std::shared_ptr<IFolder> CreateFolder(const std::string& folderPath) override;
  std::shared_ptr<IFolder> OpenFolder(const std::string& folderPath) override;
  std::shared_ptr<ICrossItemStgWriter> GetCrossItemsWriter(const std::shared_ptr<shared::IStgItemsCollection>& items,
                                                           const SMetaFlushSettings& flush) override;
  std::shared_ptr<ICrossItemStgReader> GetCrossItemsReader(
      const std::shared_ptr<shared::IStgItemsCollection>& items) override;
  void Dump(const std::string& dumpPath) override;
  void Dump(std::ostream& out) override;
  void Check(std::int32_t level) override;
  void VisitStgItems(const std::string& rootPath, const std::shared_ptr<IItemsVisitor>& visitor) override;
  void VisitStgBlocks(IBlocksVisitor& visitor) override;
  std::shared_ptr<shared::IStgPartitionLayer> GetStgPartitions() override;
  std::shared_ptr<CMeta> GetMetaPtr() override;
  std::uint64_t GetMetaVersion() override;

  // Enumeration and statistics (stg_object_stats.cpp).
  shared::SStgStat GetStat() override;
  void EnumStgItems(std::vector<SStgItemInfo>& items) override;
  void CollectMetrics(SStgMetrics& metrics) override;

  // Compaction and index rebuilds (stg_object_compact.cpp).
  void RebuildDeduplicationIndex() override;
  void RebuildFreeBlockIndex() override;
  void CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                               const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                               bool noCommitPerItem) override;

  // Key sets (stg_object_keysets.cpp).
  void UpdateKeySet(const key_sets_t& keySets) override;
  void SetKeySets(const key_sets_t& keySets) override;
  void EnumKeySets(key_sets_t& keySets) override;
  void RemoveStorageKeys(bool clearUnencrypted) override;
  void RemoveMetaKey() override;
  void ActivateMetaKeySet() override;

  const std::shared_ptr<CStgInternal>& GetInternals() const { return m_internals; }

 private:
  bool EraseKeySetsIfUnencrypted();

  const std::shared_ptr<CStgInternal> m_internals;
};

}  // namespace stglib::tstg
