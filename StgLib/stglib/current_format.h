// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_path.h"

namespace io {
class CNetworkTrottlingCtx;
class CRepositoryThrottlingCtx;
}  // namespace io

namespace stglib::shared {
class IExtFsFactory;
}
namespace stglib::tstg {
class CTStgArchIndex;
}

// Where the storage registry meets the storage object of the current format: every call of the
// registry into it goes through here, so each of the format's entry points has one call site.
// The archive reader of the registry serves every item of a storage.
namespace stglib::current_format {

// The current-format view of an opened storage; empty for a legacy one.
std::shared_ptr<tstg::IStg> AsStg(const std::shared_ptr<shared::IRestoreStg>& storage);
// The restore view of a current-format storage; empty for empty.
std::shared_ptr<shared::IRestoreStg> AsRestoreStg(const std::shared_ptr<tstg::IStg>& storage);

// The storage on the layer, read-only or read/write.
std::shared_ptr<tstg::IStg> OpenStg(const CStgPath& path, std::uint32_t version,
                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                    const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                    const std::shared_ptr<shared::IArchBackupReader>& archReader, bool readOnly);
// Formats a new storage on the layer and leaves it open read/write.
std::shared_ptr<tstg::IStg> CreateStg(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                      const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                      const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                      std::uint64_t blockSize, std::uint8_t clusterAlign);
// Loads the metadata; loading is the check.
void VerifyStgMeta(const CStgPath& path, std::uint32_t version,
                   const std::shared_ptr<shared::IStgPartitionLayer>& layer);
// Appends the key sets of the storage's crypto store.
void LoadStgKeySets(const CStgPath& path, std::uint32_t version,
                    const std::shared_ptr<shared::IStgPartitionLayer>& layer, key_sets_t& keySets);
// Replaces the list by the storage's items.
void EnumStgItems(const CStgPath& path, std::uint32_t version, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                  const std::shared_ptr<shared::IExtFsFactory>& extFs, std::vector<tstg::SStgItemInfo>& items);
// Single facts of the format page and the metadata, without opening the storage.
std::uint8_t GetStgClusterAlign(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>& layer);
std::uint64_t GetStgMetaVersion(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>& layer);
// Appends the digests of the deduplication index.
void ExportStgBlockDigests(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                           block_digests_t& digests);
// Starts the system reading the banks of the newest metadata snapshot, at most `budget` bytes;
// the bytes asked for.
std::uint64_t HintStgMetaRead(const CStgPath& path, std::uint32_t version,
                              const std::shared_ptr<shared::IStgPartitionLayer>& layer, std::uint64_t budget);
// Appends (offset, size) of each snapshot slot, each followed by the banks of its table.
void RetrieveStgMetaLocationOffsets(const CStgPath& path, std::uint32_t version,
                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                    const std::shared_ptr<meta_locations_t>& locations);
// The archiving index over the internals of the storage on the layer, without external files or
// archive access.
std::shared_ptr<tstg::CTStgArchIndex> OpenArchIndex(const CStgPath& path,
                                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer);
// Writes the source's metadata into a new storage on the layer; with `compact` the copy's block
// descriptors are left for the compaction to fill.
std::shared_ptr<tstg::IMetaOnlyStgClone> CloneStgMeta(const CStgPath& targetPath,
                                                      const std::shared_ptr<tstg::IStg>& source,
                                                      const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                      const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                                      const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                      bool compact);

// Converts a storage of legacy version 1 into the current format in place (through a temporary file
// named as the path with ".upgrade" appended).
void UpgradeLegacyStg(const CStgPath& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& repositoryThrottling,
                      const std::shared_ptr<io::CNetworkTrottlingCtx>& networkThrottling);

}  // namespace stglib::current_format
