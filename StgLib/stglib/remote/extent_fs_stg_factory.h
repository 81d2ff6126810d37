// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/stg_factory.h"

namespace stglib {

// The factory of storages that another extent's storage service holds. It does no storage work:
// each carried operation is one call on the service's "FsStgFactory" object, and the storages and
// extents it answers with become proxies on the same connection. The others throw and send
// nothing. No state after Init, no lock, no thread; the proxies it returns outlive it.
class CExtentFsStgFactory : public IStgFactory {
 public:
  static constexpr const char* kClassName = "FsStgFactory";

  explicit CExtentFsStgFactory(pod::class_invoker_ptr_t remoteFactory) : m_remote(std::move(remoteFactory)) {}

  // Once, right after construction: tells the service the path the factory serves.
  void Init(const CStgPath& path);

  // A block size beyond 32 bits fails before anything is sent.
  std::shared_ptr<tstg::IStg> Open4Write(const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
                                         const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                         const std::shared_ptr<cache::CStgConnectionsCache>& connections) override;
  // The layer is neither read nor filled: the service reads the storage file.
  std::shared_ptr<shared::IRestoreStg> Open4Read(const CStgPath& path,
                                                 std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                 const std::shared_ptr<cache::CStgConnectionsCache>& connections,
                                                 const std::shared_ptr<shared::IArchBackupReader>& archReader) override;
  std::uint32_t GetStgVersion(const CStgPath& path) override;
  // The service answers an i32; one outside 0..255 fails.
  std::uint8_t GetClusterAlign(const CStgPath& path) override;
  std::uint64_t GetStgMetaVersion(const CStgPath& path) override;
  void ExportBlockDigests(const CStgPath& path, block_digests_t& digests) override;
  void GetStgDir(const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) override;
  bool IsStgExists(const CStgPath& path) override;
  void RemoveFile(const CStgPath& path) override;
  void RenameFile(const CStgPath& path, const CStgPath& newPath) override;
  void CreateEmptyFile(const CStgPath& path) override;
  // Replaces `keySets` once every key set of the answer has been read; a damaged answer leaves it.
  void RetrieveKeySetsFromEncryptedStorage(const CStgPath& path, key_sets_t& keySets) override;
  void RetrieveMetaLocationOffsets(const CStgPath& path, const std::shared_ptr<meta_locations_t>& locations) override;
  void CloneAndCompactStg(const std::shared_ptr<IStgFactory>& sourceFactory,
                          const std::shared_ptr<shared::IStgPartitionLayer>& sourceLayer, const CStgPath& sourcePath,
                          const CStgPath& targetPath, const std::shared_ptr<cache::CStgConnectionsCache>& connections,
                          std::uint8_t mode, bool flag,
                          const std::shared_ptr<tstg::ICopyProgressFactory>& progress) override;
  std::shared_ptr<tstg::IMetaOnlyStgClone> CloneMeta(
      const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>& source, bool flag,
      const std::shared_ptr<shared::IArchBackupReader>& archReader) override;
  void CreateLongTermArchive() override;
  std::shared_ptr<IAsyncRawStgAreaReadDev> OpenConsolidatedSynthesizedStg(const CStgPath& path,
                                                                          std::uint64_t startOffset,
                                                                          std::uint64_t blockSize, bool async) override;
  std::shared_ptr<io::stg::IStgExtent> OpenRawExtent(const CStgPath& path) override;
  // The extent proxy with its asynchronous reader started.
  std::shared_ptr<io::stg::IStgExtent> OpenAsyncRawExtent(const CStgPath& path) override;
  std::shared_ptr<obj_stg::IObjStg> OpenObjectStorage(const CStgPath& path) override;
  std::shared_ptr<tstg::CTStgArchIndex> OpenArchIndex(const CStgPath& path, bool readOnly) override;
  void VerifyMeta(const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer) override;

  // Host file attributes the service may report; nothing in this program asks.
  void SetWinFileIntegrityStream(const CStgPath& path, bool enable);
  bool IsWinFileIntegrityStreamEnabled(const CStgPath& path);
  bool IsCifsSyntheticCompatible(const CStgPath& path);
  bool IsWinFileSparse(const CStgPath& path);

 private:
  std::shared_ptr<io::stg::IStgExtent> OpenExtent(const CStgPath& path, bool asyncRead);
  bool AskFlag(const CStgPath& path, const char* method, const char* result, const char* scope, const char* failure);

  const pod::class_invoker_ptr_t m_remote;
};

// A new remote factory object for the path on the service behind `connection`, initialised for
// the path; a failed Init deletes the remote object again. Nothing is cached.
std::shared_ptr<IStgFactory> CreateExtentFsStgFactory(const std::shared_ptr<pod::CPodInvoker>& connection,
                                                      const CStgPath& path);
// Makes GetStgFactory use CreateExtentFsStgFactory for paths on other extents.
void InstallExtentFsStgFactory();

}  // namespace stglib
