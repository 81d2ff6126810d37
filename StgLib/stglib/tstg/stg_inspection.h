// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace crypto {
class CKeySet;
}
namespace stglib::shared {
class IArchBackupReaderSource;
class IDigestBlockMap;
class IExtFsFactory;
class IStgPartitionLayer;
}  // namespace stglib::shared

// The entry points through which the storage factories inspect a storage of
// the current format without opening it as a storage object. The single-fact
// readers read the format page ("Storage not initialized." for a page not
// marked initialized) and then only what they need of the metadata. None
// keeps anything between calls or takes a lock.
namespace stglib::tstg {

class CStgInternal;

using meta_locations_t = std::list<std::pair<std::uint64_t, std::uint64_t>>;

// The internals alone, the metadata loaded at once.
std::shared_ptr<CStgInternal> OpenStgInternal(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                              const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
                                              const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                              const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);
// Loading the metadata is the check; its failures come back unchanged.
void VerifyStgMeta(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer);
// Appends the key sets of the crypto store; reads only the banks holding them unless the option
// "DisableStgDelayLoading" is on.
void LoadStgKeySets(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                    std::vector<std::shared_ptr<crypto::CKeySet>>& keySets);
std::uint8_t GetStgClusterAlign(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer);
std::uint64_t GetStgMetaVersion(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer);
// Appends the digests of the deduplication index.
void ExportStgBlockDigests(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                           std::vector<std::vector<std::uint8_t>>& digests);
// Appends (offset, size) of each snapshot slot in slot order, each followed
// by the banks of its table.
// Asks the system to start reading the banks of the newest metadata snapshot the file holds, in
// the slot's table order, at most `budget` bytes, and returns the bytes asked for. A hint for a
// file opened soon: nothing is checked beyond what finding the banks reads.
std::uint64_t HintStgMetaRead(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer, std::uint64_t budget);

void RetrieveStgMetaLocationOffsets(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                    const std::shared_ptr<meta_locations_t>& locations);

}  // namespace stglib::tstg
