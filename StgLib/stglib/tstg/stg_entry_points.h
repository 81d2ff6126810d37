// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/stg_item_info.h"

namespace stglib::shared {
class IArchBackupReaderSource;
class IDigestBlockMap;
class IExtFsFactory;
class IStgPartitionLayer;
}  // namespace stglib::shared

// The entry points through which the storage factories open and create storages of the current
// format as storage objects. They keep nothing between calls and add no line of their own to a
// failure: the factories add theirs. The external file-system factory, the archive reader source
// and the digest block map may be empty.
namespace stglib::tstg {

class CMeta;
class IStg;

// The standard block size and cluster alignment of the metadata an upgrade of a legacy storage
// is built in.
inline constexpr std::uint64_t kUpgradeStdBlockSize = 1048576;
inline constexpr std::uint8_t kUpgradeClusterAlign = 0;

// Never truncates; the metadata loads with delayed loading unless the option
// "DisableStgDelayLoading" is on.
std::shared_ptr<IStg> OpenStg4Read(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                   const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                   const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                   const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);
// OpenStg without truncation.
std::shared_ptr<IStg> OpenStg4Write(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                    const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);
// The whole metadata loads at once; with `truncate` the storage file is cut back to the
// metadata's end.
std::shared_ptr<IStg> OpenStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                              const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
                              const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                              const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);
// Formats a new storage over whatever the layer holds and leaves it open read/write.
std::shared_ptr<IStg> CreateStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                std::uint64_t stdBlockSize, std::uint8_t clusterAlign,
                                const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);
std::shared_ptr<IStg> CreateStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                std::uint64_t stdBlockSize, std::uint8_t clusterAlign);
// The metadata of a new storage with 1 MiB blocks, cluster alignment 0 and no external storage
// id, whatever the caller's storage used: what the upgrade of a legacy storage writes into.
std::shared_ptr<CMeta> CreateStgMeta(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                     const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                     const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource);

// Replaces the list by the items of the storage, opened read-only. A storage not initialized
// gives an empty list and a warning; every other failure propagates.
void GetStgDir(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
               const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, std::vector<SStgItemInfo>& items);

}  // namespace stglib::tstg
