// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_entry_points.h"

#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::tstg {

// Wraps CStgInternal in storage objects for the factories: one group of functions opens an
// existing storage, the other creates a new one. OpenStg4Read is the one that may put off loading
// parts of the metadata; OpenStg4Write goes through OpenStg, which loads it at once. Both
// CreateStg forms end in the same creation call, and CreateStgMeta and GetStgDir are built on
// these functions rather than on the internals. No state is shared between calls.
std::shared_ptr<IStg> OpenStg4Read(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                   const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                   const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                   const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  // The option is negated: when it is on, this is false and the metadata loads at once. It is
  // asked on each call, not remembered from an earlier open.
  const bool delayedLoading = !CAgentOptions::Instance().IsDisableStgDelayLoading();
  return std::make_shared<CTStg>(
      CStgInternal::Open(partitionLayer, extFsFactory, false, archReaderSource, digestBlockMap, delayedLoading));
}

std::shared_ptr<IStg> OpenStg4Write(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                    const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  // The false is the truncate argument, so opening for writing does not shorten the file; a caller
  // that wants it cut calls OpenStg directly.
  return OpenStg(partitionLayer, extFsFactory, false, archReaderSource, digestBlockMap);
}

std::shared_ptr<IStg> OpenStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                              const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
                              const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                              const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  // Two bools of different meaning travel in this call: the third argument is truncation, the last
  // is delayed loading. The compiler would not notice them swapped.
  return std::make_shared<CTStg>(
      CStgInternal::Open(partitionLayer, extFsFactory, truncate, archReaderSource, digestBlockMap, false));
}

std::shared_ptr<IStg> CreateStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                std::uint64_t stdBlockSize, std::uint8_t clusterAlign,
                                const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap) {
  return std::make_shared<CTStg>(
      CStgInternal::Create(partitionLayer, extFsFactory, archReaderSource, stdBlockSize, clusterAlign, digestBlockMap));
}

std::shared_ptr<IStg> CreateStg(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                std::uint64_t stdBlockSize, std::uint8_t clusterAlign) {
  // The null map selects the six-argument overload, which keeps creation in one place.
  return CreateStg(partitionLayer, extFsFactory, archReaderSource, stdBlockSize, clusterAlign, nullptr);
}

std::shared_ptr<CMeta> CreateStgMeta(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                     const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                     const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource) {
  // The storage object goes; the metadata lives on through the pointer returned.
  return CreateStg(partitionLayer, extFsFactory, archReaderSource, kUpgradeStdBlockSize, kUpgradeClusterAlign)
      ->GetMetaPtr();
}

void GetStgDir(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
               const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, std::vector<SStgItemInfo>& items) {
  // Cleared before the open, so entries from an earlier call do not survive, even when the open
  // throws.
  items.clear();
  try {
    // A listing needs neither an archive reader source nor a digest block map, so both stay empty.
    // The storage object is local and is released on return.
    const std::shared_ptr<IStg> storage = OpenStg4Read(partitionLayer, extFsFactory, nullptr, nullptr);
    storage->EnumStgItems(items);
  } catch (const CTStgNotInitExc& e) {
    // The exception ends here, so the caller sees the same empty list as for a storage without
    // items; the log line is what tells the two apart.
    logging::channels::stg().warning_exc("Storage is not initialized", e);
  }
}

}  // namespace stglib::tstg
