// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/stg_factory.h"
#include "core/io/host_file.h"

namespace io {
class CNetworkTrottlingCtx;
class CRepositoryThrottlingCtx;
}  // namespace io

namespace stglib {

namespace shared {
class CHtExtFs;
}
namespace kolvafs {
class storage_t;
}

// The sets of format version words the factory asks about, read from the version table.
struct SStgVersions {
  static constexpr shared::stg_version_t kSynthesized = shared::kStgVersionSynthesized;

  static bool IsLegacy(shared::stg_version_t version) { return shared::IsLegacyStgVersion(version); }
  static bool IsReadable(shared::stg_version_t version) { return shared::IsReadableStgVersion(version); }
  static bool IsWritable(shared::stg_version_t version) { return shared::IsWritableStgVersion(version); }
  static bool IsKeyed(shared::stg_version_t version) { return shared::IsKeyedStgVersion(version); }
};

// The factory of storages on the host file system, registered under "HostFS". Every open builds
// the same three layers: the host storage file under its advisory lock (wrapped for the size quota
// and, for a registered storage, size tracking), a partition layer over it (synthesized for version
// 0x10008, normal otherwise), and the storage of the format the version word selects.
//
// Holds only the two throttling contexts given at construction and no lock: any number of threads
// may call it. Everything an operation opens is released before it returns, except what it hands
// back. The share wait (15 s) and the retry pauses (5 s) of paths beginning with two backslashes
// sleep on the calling thread.
class CHtStgFactory : public IStgFactory {
 public:
  // Used only by the asynchronous raw reads of another platform's build.
  static constexpr std::uint16_t kAsyncRequestDepth = 64;
  // Every object storage the factory formats.
  static constexpr std::uint64_t kObjStgBlockSize = 262144;
  static constexpr std::uint8_t kObjStgClusterAlign = 3;

  CHtStgFactory(std::shared_ptr<io::CRepositoryThrottlingCtx> repositoryThrottling,
                std::shared_ptr<io::CNetworkTrottlingCtx> networkThrottling);

  std::shared_ptr<tstg::IStg> Open4Write(const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
                                         const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                         const std::shared_ptr<cache::CStgConnectionsCache>& connections) override;
  std::shared_ptr<shared::IRestoreStg> Open4Read(const CStgPath& path,
                                                 std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                 const std::shared_ptr<cache::CStgConnectionsCache>& connections,
                                                 const std::shared_ptr<shared::IArchBackupReader>& archReader) override;
  std::uint32_t GetStgVersion(const CStgPath& path) override;
  std::uint8_t GetClusterAlign(const CStgPath& path) override;
  std::uint64_t GetStgMetaVersion(const CStgPath& path) override;
  void ExportBlockDigests(const CStgPath& path, block_digests_t& digests) override;
  void GetStgDir(const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) override;
  // False, without an error, for a path that cannot be examined.
  bool IsStgExists(const CStgPath& path) override;
  // A missing file is no error.
  void RemoveFile(const CStgPath& path) override;
  void RenameFile(const CStgPath& path, const CStgPath& newPath) override;
  void CreateEmptyFile(const CStgPath& path) override;
  void RetrieveKeySetsFromEncryptedStorage(const CStgPath& path, key_sets_t& keySets) override;
  bool RetrieveKeySetsIfKeyed(const CStgPath& path, key_sets_t& keySets) override;
  void RetrieveMetaLocationOffsets(const CStgPath& path, const std::shared_ptr<meta_locations_t>& locations) override;
  // The banks of the newest metadata snapshot, in the slot's order.
  std::uint64_t HintMetadataRead(const CStgPath& path, std::uint64_t budget) override;
  void CloneAndCompactStg(const std::shared_ptr<IStgFactory>& sourceFactory,
                          const std::shared_ptr<shared::IStgPartitionLayer>& sourceLayer, const CStgPath& sourcePath,
                          const CStgPath& targetPath, const std::shared_ptr<cache::CStgConnectionsCache>& connections,
                          std::uint8_t mode, bool flag,
                          const std::shared_ptr<tstg::ICopyProgressFactory>& progress) override;
  // A failed clone removes the target file again.
  std::shared_ptr<tstg::IMetaOnlyStgClone> CloneMeta(
      const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>& source, bool flag,
      const std::shared_ptr<shared::IArchBackupReader>& archReader) override;
  // Not supported here.
  void CreateLongTermArchive() override;
  std::shared_ptr<IAsyncRawStgAreaReadDev> OpenConsolidatedSynthesizedStg(const CStgPath& path,
                                                                          std::uint64_t startOffset,
                                                                          std::uint64_t blockSize, bool async) override;
  std::shared_ptr<io::stg::IStgExtent> OpenRawExtent(const CStgPath& path) override;
  std::shared_ptr<io::stg::IStgExtent> OpenAsyncRawExtent(const CStgPath& path) override;
  std::shared_ptr<obj_stg::IObjStg> OpenObjectStorage(const CStgPath& path) override;
  std::shared_ptr<tstg::CTStgArchIndex> OpenArchIndex(const CStgPath& path, bool readOnly) override;
  void VerifyMeta(const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer) override;

  // The storage file alone: no size quota, no size tracking, no partition layer. Reads are
  // synchronous on this platform whatever is asked.
  virtual std::shared_ptr<shared::IStgFile> Open4RawRead(const CStgPath& path, bool async);

 private:
  io::host_file_ptr_t OpenStgFileForRead(const CStgPath& path, bool noShareWrite, bool async);
  // Host storage file, size-quoted file, and a size-tracked file for a registered storage. With
  // directBlockWrites (the backup write path) the host file writes stored blocks past the cache.
  std::shared_ptr<shared::IStgFile> GetStgFile(const CStgPath& path, io::host_file_ptr_t file, bool async,
                                               bool directBlockWrites = false);
  // Reads the version word to choose the layer.
  std::shared_ptr<shared::IStgPartitionLayer> OpenPartitionLayer(
      const CStgPath& path, io::host_file_ptr_t file, bool async,
      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling, bool directBlockWrites = false);
  // For a storage about to be formatted: synthesized for a ".ksb" path.
  std::shared_ptr<shared::IStgPartitionLayer> CreatePartitionLayer(
      const CStgPath& path, io::host_file_ptr_t file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
      bool directBlockWrites = false);
  static std::shared_ptr<shared::CHtExtFs> CreateExtFs(const std::string& pathText, bool readOnly);
  std::shared_ptr<tstg::IStg> OpenTStg(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                       std::uint32_t version, bool readOnly,
                                       const std::shared_ptr<shared::IArchBackupReader>& archReader);
  std::shared_ptr<shared::IRestoreStg> OpenForRead(const std::string& pathText,
                                                   const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                   const std::shared_ptr<shared::IArchBackupReader>& archReader);
  std::shared_ptr<tstg::IStg> OpenForWrite(const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
                                           const std::shared_ptr<shared::IArchBackupReader>& archReader);
  std::shared_ptr<tstg::IStg> OpenForWriteWithRetry(const CStgPath& path, std::uint64_t blockSize,
                                                    std::uint8_t clusterAlign,
                                                    const std::shared_ptr<shared::IArchBackupReader>& archReader);
  std::shared_ptr<tstg::IStg> FormatStg(const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
                                        const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
                                        const std::shared_ptr<shared::IArchBackupReader>& archReader);
  void UpgradeStg(const CStgPath& path, std::uint32_t version);
  // A new object storage of kObjStgBlockSize blocks over the file, made when missing.
  std::shared_ptr<obj_stg::IObjStg> FormatObjectStorage(const CStgPath& path);
  // A normal partition layer over the file alone: no size quota, no size tracking, no read limit.
  static std::shared_ptr<shared::IStgPartitionLayer> OpenStgPartitioning(const CStgPath& path, bool readOnly);
  std::shared_ptr<kolvafs::storage_t> MakeLegacyStorage() const;

  std::shared_ptr<io::CRepositoryThrottlingCtx> m_repositoryThrottling;
  std::shared_ptr<io::CNetworkTrottlingCtx> m_networkThrottling;
  // Reads in flight of one asynchronous raw read file (Windows).
  std::uint16_t m_asyncRequestDepth = 64;
};

}  // namespace stglib
