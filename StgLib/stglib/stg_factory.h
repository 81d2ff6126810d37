// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_path.h"

namespace crypto {
class CKeySet;
}
namespace io::stg {
class IStgExtent;
}

namespace stglib {

class IAsyncRawStgAreaReadDev;
namespace cache {
class CStgConnectionsCache;
}
namespace shared {
class IArchBackupReader;
class IRestoreStg;
class IStgFile;
class IStgPartitionLayer;
}  // namespace shared
namespace tstg {
class IStg;
class IMetaOnlyStgClone;
class ICopyProgressFactory;
class CTStgArchIndex;
}  // namespace tstg
namespace obj_stg {
class IObjStg;
}

// The key sets kept in a storage's crypto store.
using key_sets_t = std::vector<std::shared_ptr<crypto::CKeySet>>;
// One digest per block of the deduplication index.
using block_digests_t = std::vector<std::vector<std::uint8_t>>;
// (offset, size) of each metadata snapshot slot followed by its banks.
using meta_locations_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Opens and creates the storages of one storage platform. The storage library context keeps the
// factories by platform word and the opening routines choose one for each storage path. Holders
// share a factory through shared pointers and may call it from any thread.
class IStgFactory {
 public:
  IStgFactory() = default;
  IStgFactory(const IStgFactory&) = delete;
  IStgFactory& operator=(const IStgFactory&) = delete;
  virtual ~IStgFactory() = default;

  // Opens the storage read/write: an existing one (upgraded first when its version asks for it) or
  // a new one formatted with the block size and cluster alignment.
  virtual std::shared_ptr<tstg::IStg> Open4Write(const CStgPath& path, std::uint64_t blockSize,
                                                 std::uint8_t clusterAlign,
                                                 const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                 const std::shared_ptr<cache::CStgConnectionsCache>& connections) = 0;
  // An empty layer: the factory opens the file and hands the layer it built back through the
  // argument, so that a later open of the same storage reuses it. A given layer is used as is.
  virtual std::shared_ptr<shared::IRestoreStg> Open4Read(
      const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer,
      const std::shared_ptr<cache::CStgConnectionsCache>& connections,
      const std::shared_ptr<shared::IArchBackupReader>& archReader) = 0;
  // The format version word; for a synthesized file the version of the storage inside it.
  virtual std::uint32_t GetStgVersion(const CStgPath& path) = 0;
  virtual std::uint8_t GetClusterAlign(const CStgPath& path) = 0;
  virtual std::uint64_t GetStgMetaVersion(const CStgPath& path) = 0;
  virtual void ExportBlockDigests(const CStgPath& path, block_digests_t& digests) = 0;
  // Appends one entry per item of the storage, in the storage's order.
  virtual void GetStgDir(const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) = 0;
  virtual bool IsStgExists(const CStgPath& path) = 0;
  virtual void RemoveFile(const CStgPath& path) = 0;
  virtual void RenameFile(const CStgPath& path, const CStgPath& newPath) = 0;
  virtual void CreateEmptyFile(const CStgPath& path) = 0;
  virtual void RetrieveKeySetsFromEncryptedStorage(const CStgPath& path, key_sets_t& keySets) = 0;
  // The key sets of a storage whose format version keeps them, appended; false, reading none, for a
  // version that keeps none (legacy and unencrypted formats). The errors are those of GetStgVersion
  // and RetrieveKeySetsFromEncryptedStorage. A factory that can tell the version and read the key
  // sets through one open of the file does so.
  virtual bool RetrieveKeySetsIfKeyed(const CStgPath& path, key_sets_t& keySets);
  virtual void RetrieveMetaLocationOffsets(const CStgPath& path,
                                           const std::shared_ptr<meta_locations_t>& locations) = 0;
  // Asks the file's system to start reading the metadata a read-only open of the storage reads
  // first, at most `budget` bytes, and returns the bytes asked for: a hint for a storage that is
  // opened soon. Factories without such a system ask for nothing.
  virtual std::uint64_t HintMetadataRead(const CStgPath& /*path*/, std::uint64_t /*budget*/) { return 0; }
  virtual void CloneAndCompactStg(const std::shared_ptr<IStgFactory>& sourceFactory,
                                  const std::shared_ptr<shared::IStgPartitionLayer>& sourceLayer,
                                  const CStgPath& sourcePath, const CStgPath& targetPath,
                                  const std::shared_ptr<cache::CStgConnectionsCache>& connections, std::uint8_t mode,
                                  bool flag, const std::shared_ptr<tstg::ICopyProgressFactory>& progress) = 0;
  virtual std::shared_ptr<tstg::IMetaOnlyStgClone> CloneMeta(
      const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>& source, bool flag,
      const std::shared_ptr<shared::IArchBackupReader>& archReader) = 0;
  virtual void CreateLongTermArchive() = 0;
  virtual std::shared_ptr<IAsyncRawStgAreaReadDev> OpenConsolidatedSynthesizedStg(const CStgPath& path,
                                                                                  std::uint64_t startOffset,
                                                                                  std::uint64_t blockSize,
                                                                                  bool async) = 0;
  // The storage file for reads only: a local file, or a remote extent's proxy.
  virtual std::shared_ptr<io::stg::IStgExtent> OpenRawExtent(const CStgPath& path) = 0;
  virtual std::shared_ptr<io::stg::IStgExtent> OpenAsyncRawExtent(const CStgPath& path) = 0;
  virtual std::shared_ptr<obj_stg::IObjStg> OpenObjectStorage(const CStgPath& path) = 0;
  virtual std::shared_ptr<tstg::CTStgArchIndex> OpenArchIndex(const CStgPath& path, bool readOnly) = 0;
  // An empty layer is built as Open4Read builds it and handed back through the argument.
  virtual void VerifyMeta(const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer) = 0;
};

}  // namespace stglib
