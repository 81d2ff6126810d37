// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/tstg/stg.h"

namespace stglib::shared {
class IArchBackupReader;
}

namespace stglib::pod {

// A storage of the current format that the service holds open, usable where a local one is. Each
// carried operation is one call on the remote object; objects it answers with become proxies on
// the same connection. The others throw at once and send nothing. No lock and no thread of its
// own.
class CProxyStg : public tstg::IStg {
 public:
  static constexpr const char* kClassName = "Stg";

  explicit CProxyStg(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}
  CProxyStg(const CProxyStg&) = delete;
  CProxyStg& operator=(const CProxyStg&) = delete;

  // Set by the creating thread before the proxy is handed out; may be empty.
  void SetArchBackupReader(std::shared_ptr<shared::IArchBackupReader> reader) {
    m_archBackupReader = std::move(reader);
  }

  // Empty when the answer has no "ObjId". With an archive backup reader the layer gets the file's
  // archive reader, made for the storage's block size (a second call, "GetStdBlockSize").
  std::shared_ptr<shared::IFileLayer> TryGetFileLayer(const std::string& folderPath,
                                                      const std::string& fileName) override;
  // The blob "Stat": u64, u64, u32, u32 and nothing after them.
  shared::SStgStat GetStat() override;
  // "BlockSize" as a u32 (the file layer sends a u64 under the same name).
  std::uint32_t GetStdBlockSize() const override;
  std::uint32_t GetClusterAlign() const override;
  void Close() override;
  bool NeedsClose() const override { return true; }
  // "Cannot create stub StgPartitionLayer object." for object id 0.
  std::shared_ptr<shared::IStgPartitionLayer> GetStgPartitions() override;
  // A count of 0 leaves `keySets` as it was; otherwise they are replaced, once every key set has
  // been read.
  void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>& keySets) override;
  CStgPath GetPath() const override;

  std::shared_ptr<tstg::CStgFormat> GetFormat() const override;
  std::shared_ptr<tstg::IFolder> CreateFolder(const std::string& folderPath) override;
  std::shared_ptr<tstg::IFolder> OpenFolder(const std::string& folderPath) override;
  std::shared_ptr<tstg::ICrossItemStgWriter> GetCrossItemsWriter(
      const std::shared_ptr<shared::IStgItemsCollection>& items, const tstg::SMetaFlushSettings& flush) override;
  // Only an items path map collection can be carried.
  std::shared_ptr<tstg::ICrossItemStgReader> GetCrossItemsReader(
      const std::shared_ptr<shared::IStgItemsCollection>& items) override;
  void Dump(const std::string& dumpPath) override;
  void Dump(std::ostream& out) override;
  void Check(std::int32_t level) override;
  void RebuildDeduplicationIndex() override;
  void RebuildFreeBlockIndex() override;
  // The items read before a damaged listing ends stay appended.
  void EnumStgItems(std::vector<tstg::SStgItemInfo>& items) override;
  void VisitStgItems(const std::string& rootPath, const std::shared_ptr<tstg::IItemsVisitor>& visitor) override;
  void VisitStgBlocks(tstg::IBlocksVisitor& visitor) override;
  void CollectMetrics(tstg::SStgMetrics& metrics) override;
  // Both send the key sets with their keys, so a non-empty list is refused on a connection that is
  // not encrypted with a verified peer, before anything is sent.
  void UpdateKeySet(const key_sets_t& keySets) override;
  void SetKeySets(const key_sets_t& keySets) override;
  void RemoveStorageKeys(bool clearUnencrypted) override;
  void RemoveMetaKey() override;
  void ActivateMetaKeySet() override;
  void CopyCompactedBlockStore(const std::shared_ptr<tstg::IStg>& source,
                               const std::shared_ptr<tstg::ICopyProgressFactory>& progress, bool copyItems,
                               bool noCommitPerItem) override;
  std::shared_ptr<tstg::CMeta> GetMetaPtr() override;
  std::uint64_t GetMetaVersion() override;

 private:
  void SendKeySets(const char* method, const key_sets_t& keySets);

  // In this order, so that destruction releases the archive backup reader first.
  const class_invoker_ptr_t m_remote;
  std::shared_ptr<shared::IArchBackupReader> m_archBackupReader;
};

}  // namespace stglib::pod
