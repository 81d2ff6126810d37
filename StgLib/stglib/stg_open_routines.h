// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_factory_lookup.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"

// The door through which the rest of the system opens storages: the factory choice for a storage
// path (stg_factory_lookup.h), opening through a storages cache (each storage once, requests for
// one storage merged), and the single factory operations by path. The routines hold no state and
// take no lock; a storages cache is used by one thread at a time.
namespace stglib {

class CStgItemPath;
namespace cache {
class CStgsCache;
class CStgFilesCache;
}  // namespace cache

// Opens every ticket's storage once (a read/write request wins over read-only ones for the same
// storage), reusing the partition layers of the files cache for read-only opens, then gives every
// ticket its results. On failure no ticket of the list is changed.
void OpenStoragesBatch(const throttling_ptr_t& throttling, const std::vector<stg_open_ticket_ptr_t>& tickets,
                       cache::CStgFilesCache& files, const std::shared_ptr<cache::CStgConnectionsCache>& connections);
// Through the cache, registering what it opens. The current-format storage, or empty for a legacy
// one (which stays in the cache).
std::shared_ptr<tstg::IStg> OpenStorageForRead(const CStgItemPath& itemPath,
                                               const std::shared_ptr<cache::CStgsCache>& cache,
                                               const throttling_ptr_t& throttling);
// `blockSize`: the standard block size of a storage the open creates (a file that is none yet).
std::shared_ptr<tstg::IStg> OpenStorageForWrite(const CStgPath& path, const std::shared_ptr<cache::CStgsCache>& cache,
                                                const throttling_ptr_t& throttling,
                                                std::uint64_t blockSize = SStgOpenTicket::kDefaultBlockSize);

// Read-only through a private cache dropped afterwards: nothing is registered anywhere.
std::shared_ptr<shared::IRestoreStg> OpenStorageUncached(const throttling_ptr_t& throttling, const CStgPath& path);
// "Storage '%1' does not support V4 format." for a storage of another format.
std::shared_ptr<tstg::IStg> OpenStorageV4(const throttling_ptr_t& throttling, const CStgPath& path);
shared::SStgStat GetStgStat(const throttling_ptr_t& throttling, const CStgPath& path);

// One factory call each; results and errors pass unchanged.
std::uint32_t GetStgVersion(const throttling_ptr_t& throttling, const CStgPath& path);
std::uint8_t GetStgClusterAlign(const throttling_ptr_t& throttling, const CStgPath& path);
void GetStgDir(const throttling_ptr_t& throttling, const CStgPath& path, std::vector<tstg::SStgItemInfo>& items);
bool IsStgExists(const throttling_ptr_t& throttling, const CStgPath& path);
void RemoveStgFile(const throttling_ptr_t& throttling, const CStgPath& path);
void RenameStgFile(const throttling_ptr_t& throttling, const CStgPath& path, const CStgPath& newPath);
void RetrieveKeySetsFromEncryptedStorage(const throttling_ptr_t& throttling, const CStgPath& path, key_sets_t& keySets);
bool RetrieveKeySetsIfKeyed(const throttling_ptr_t& throttling, const CStgPath& path, key_sets_t& keySets);
void RetrieveMetaLocationOffsets(const throttling_ptr_t& throttling, const CStgPath& path,
                                 const std::shared_ptr<meta_locations_t>& locations);
std::uint64_t HintStorageMetadataRead(const throttling_ptr_t& throttling, const CStgPath& path, std::uint64_t budget);
// Removes an existing file first, then creates an empty one.
void RecreateEmptyStg(const throttling_ptr_t& throttling, const CStgPath& path);

void CloneAndCompactStg(const throttling_ptr_t& throttling, const CStgPath& source,
                        const std::shared_ptr<cache::CStgsCache>& cache, const CStgPath& target, std::uint8_t mode,
                        bool flag, const std::shared_ptr<tstg::ICopyProgressFactory>& progress);
std::shared_ptr<IAsyncRawStgAreaReadDev> OpenConsolidatedSynthesizedStg(const throttling_ptr_t& throttling,
                                                                        const CStgPath& path, std::uint64_t startOffset,
                                                                        std::uint64_t blockSize, bool async);

}  // namespace stglib
