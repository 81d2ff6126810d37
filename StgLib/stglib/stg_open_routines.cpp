// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_open_routines.h"

#include <map>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/guid.h"

namespace stglib {

namespace {

// Opens storages by path and forwards single-storage operations to the factory chosen for that
// path. A cached open builds one ticket, lets the storages cache serve it and, on a miss, runs the
// batch open, then registers the result. The batch open merges tickets by path, opens each merged
// ticket once and copies the results back only after every path has been checked. Read-only opens
// reuse a partition layer found in the files cache, while a read/write open is refused when one is
// there. An archive reader is looked up by the archive id in the path's extent location, and a
// null id gives an empty reader without asking the library context.
std::shared_ptr<shared::IArchBackupReader> FindArchReader(const CStgPath& path) {
  const util::guid_t archiveId = path.GetExtentLocation().GetArchiveId();
  if (archiveId.is_null()) return nullptr;
  return CStgLibContext::Get()->FindArchBackupReader(archiveId);
}

// Works on a merged ticket, so its access mode already stands for all requests of the batch for
// that path. Results are written straight into the ticket, which is why the batch passes in copies
// and not the callers' own tickets.
void OpenMergedTicket(const throttling_ptr_t& throttling, SStgOpenTicket& ticket, cache::CStgFilesCache& files,
                      const std::shared_ptr<cache::CStgConnectionsCache>& connections) {
  const auto archReader = FindArchReader(ticket.path);
  const auto factory = GetStgFactoryForPath(throttling, ticket.path);
  const auto cachedLayer = files.Find(ticket.path);
  if (ticket.readOnly) {
    // A copy: a layer the factory builds is not handed back to the files cache.
    auto layer = cachedLayer;
    // The layer is null when the files cache has no entry for the path.
    ticket.readResult = factory->Open4Read(ticket.path, layer, connections, archReader);
    return;
  }
  // A layer in the files cache is taken to mean that the storage is already open read-only, so the
  // request is refused before the factory is asked to open anything. Read-only and read/write
  // requests for one path within a batch do not collide here, because they were merged into a
  // single read/write ticket.
  if (cachedLayer) {
    throw exc::runtime_exc_t(
        "Storage [%1] was previously opened in read-only mode. However, read-write access was requested for this "
        "storage.",
        ticket.path.ToString());
  }
  // OpenStorageForWrite leaves the ticket's value at 0, so for its tickets the factory gets
  // whatever the global options make of 0.
  const std::uint8_t clusterAlign = CStgLibContext::Get()->GetGlobalOptions()->ApplyClusterAlign(ticket.clusterAlign);
  ticket.writeResult = factory->Open4Write(ticket.path, ticket.blockSize, clusterAlign, archReader, connections);
  // Filling the read result as well lets read-only tickets that were merged into this one get a
  // storage too.
  ticket.readResult = current_format::AsRestoreStg(ticket.writeResult);
}

}  // namespace

// Flags 3 gives "AsyncUnbuffered;FakeStoreOnce;". The word "Default" stands for the value 0 alone,
// so a value with only other bits set, such as 4, gives an empty text.
std::string SStgOpenOptions::ToString() const {
  if (flags == 0) return "Default";
  std::string text;
  if ((flags & kAsyncUnbuffered) != 0) text += "AsyncUnbuffered;";
  if ((flags & kFakeStoreOnce) != 0) text += "FakeStoreOnce;";
  return text;
}

// Works in separate passes: merge, open, check, hand out. The callers' tickets are written in the
// last pass alone, so an exception from an earlier pass leaves them untouched.
void OpenStoragesBatch(const throttling_ptr_t& throttling, const std::vector<stg_open_ticket_ptr_t>& tickets,
                       cache::CStgFilesCache& files, const std::shared_ptr<cache::CStgConnectionsCache>& connections) {
  // Copies, so that a failure leaves the callers' tickets as they were.
  std::map<CStgPath, stg_open_ticket_ptr_t> merged;
  for (const stg_open_ticket_ptr_t& ticket : tickets) {
    // The map compares effective paths and extent locations, so two spellings can share one entry.
    // A "RelativePath" path and the "HostFS" path it resolves to are opened once if their extent
    // locations are equal.
    const auto found = merged.find(ticket->path);
    if (found == merged.end()) {
      merged.emplace(ticket->path, std::make_shared<SStgOpenTicket>(*ticket));
    } else if (!ticket->readOnly) {
      // Access is only ever widened, so the merged mode does not depend on whether the read-only
      // or the read/write ticket comes first in the list.
      found->second->readOnly = false;
    }
  }
  // Storages are opened in the order of the map, not of the list. The first failure ends the loop,
  // and the results gathered so far go away with the merged copies.
  for (auto& [path, ticket] : merged) OpenMergedTicket(throttling, *ticket, files, connections);
  // Kept apart from the loop below so that a miss throws before the first ticket is changed. A
  // lookup can miss because each comparison resolves the paths again through the process-wide
  // mapping, which may have changed since the merge.
  for (const stg_open_ticket_ptr_t& ticket : tickets) {
    const auto found = merged.find(ticket->path);
    if (found == merged.end())
      throw exc::runtime_exc_t("Storage [%1] was not found in the effective paths set.", ticket->path.ToString());
  }
  for (const stg_open_ticket_ptr_t& ticket : tickets) {
    // Tickets for one storage end up sharing the same pointers. A read-only ticket merged with a
    // read/write one therefore receives the write result too.
    const SStgOpenTicket& opened = *merged.find(ticket->path)->second;
    ticket->readResult = opened.readResult;
    ticket->writeResult = opened.writeResult;
  }
}

namespace {

// Serves the ticket from the cache, or opens it and registers the result.
void OpenThroughCache(const stg_open_ticket_ptr_t& ticket, cache::CStgsCache& cache,
                      const throttling_ptr_t& throttling) {
  std::vector<stg_open_ticket_ptr_t> misses;
  cache.TakeCachedStorages({ticket}, misses);
  // An empty list means that the cache has served the ticket. Otherwise the list must hold this
  // same ticket object, because the results are read from it after the batch open.
  if (misses.empty()) return;
  OpenStoragesBatch(throttling, misses, cache.GetFilesCache(), cache.GetConnectionsCache());
  // Reached only after a successful open, so a failed one registers no storage here.
  cache.AddStorage(ticket->path, cache::SCachedStg{ticket->readResult, ticket->writeResult});
}

}  // namespace

// The error text names the whole item path, although only its storage part is opened. The
// conversion to the current format stands outside the try block, so an empty result from it is
// returned and not reported as a failed open.
std::shared_ptr<tstg::IStg> OpenStorageForRead(const CStgItemPath& itemPath,
                                               const std::shared_ptr<cache::CStgsCache>& cache,
                                               const throttling_ptr_t& throttling) {
  const auto ticket = std::make_shared<SStgOpenTicket>(itemPath.GetStgPath(), true);
  try {
    OpenThroughCache(ticket, *cache, throttling);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage [%1] for read access.", itemPath.ToString(), e);
  }
  return current_format::AsStg(ticket->readResult);
}

// The block size matters only on a cache miss, since a storage served by the cache is not opened
// again.
std::shared_ptr<tstg::IStg> OpenStorageForWrite(const CStgPath& path, const std::shared_ptr<cache::CStgsCache>& cache,
                                                const throttling_ptr_t& throttling, std::uint64_t blockSize) {
  const auto ticket = std::make_shared<SStgOpenTicket>(path, false);
  ticket->blockSize = blockSize;
  try {
    OpenThroughCache(ticket, *cache, throttling);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage [%1] for write access.", path.ToString(), e);
  }
  return ticket->writeResult;
}

// Unlike the two cached opens, this one adds no message of its own to an error.
std::shared_ptr<shared::IRestoreStg> OpenStorageUncached(const throttling_ptr_t& throttling, const CStgPath& path) {
  cache::CStgsCache cache;
  const auto ticket = std::make_shared<SStgOpenTicket>(path, true);
  OpenStoragesBatch(throttling, {ticket}, cache.GetFilesCache(), cache.GetConnectionsCache());
  return ticket->readResult;
}

// The format is judged only after a full read-only open, so a missing or unreadable storage fails
// with the error of the open and not with the format message.
std::shared_ptr<tstg::IStg> OpenStorageV4(const throttling_ptr_t& throttling, const CStgPath& path) {
  const auto storage = current_format::AsStg(OpenStorageUncached(throttling, path));
  if (!storage) throw exc::runtime_exc_t("Storage '%1' does not support V4 format.", path.ToString());
  return storage;
}

// Calls the factory directly, with a null layer and a connections cache made for this call. The
// storage is held only until the function returns, and the statistics are returned by value.
shared::SStgStat GetStgStat(const throttling_ptr_t& throttling, const CStgPath& path) {
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  const auto storage =
      GetStgFactoryForPath(throttling, path)
          ->Open4Read(path, layer, std::make_shared<cache::CStgConnectionsCache>(), FindArchReader(path));
  return storage->GetStat();
}

std::uint32_t GetStgVersion(const throttling_ptr_t& throttling, const CStgPath& path) {
  return GetStgFactoryForPath(throttling, path)->GetStgVersion(path);
}

std::uint8_t GetStgClusterAlign(const throttling_ptr_t& throttling, const CStgPath& path) {
  return GetStgFactoryForPath(throttling, path)->GetClusterAlign(path);
}

void GetStgDir(const throttling_ptr_t& throttling, const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) {
  GetStgFactoryForPath(throttling, path)->GetStgDir(path, items);
}

bool IsStgExists(const throttling_ptr_t& throttling, const CStgPath& path) {
  return GetStgFactoryForPath(throttling, path)->IsStgExists(path);
}

void RemoveStgFile(const throttling_ptr_t& throttling, const CStgPath& path) {
  GetStgFactoryForPath(throttling, path)->RemoveFile(path);
}

// The factory is chosen from the old path alone, and the new path is handed to it without a lookup
// of its own.
void RenameStgFile(const throttling_ptr_t& throttling, const CStgPath& path, const CStgPath& newPath) {
  GetStgFactoryForPath(throttling, path)->RenameFile(path, newPath);
}

void RetrieveKeySetsFromEncryptedStorage(const throttling_ptr_t& throttling, const CStgPath& path,
                                         key_sets_t& keySets) {
  GetStgFactoryForPath(throttling, path)->RetrieveKeySetsFromEncryptedStorage(path, keySets);
}

bool RetrieveKeySetsIfKeyed(const throttling_ptr_t& throttling, const CStgPath& path, key_sets_t& keySets) {
  return GetStgFactoryForPath(throttling, path)->RetrieveKeySetsIfKeyed(path, keySets);
}

std::uint64_t HintStorageMetadataRead(const throttling_ptr_t& throttling, const CStgPath& path, std::uint64_t budget) {
  return GetStgFactoryForPath(throttling, path)->HintMetadataRead(path, budget);
}

void RetrieveMetaLocationOffsets(const throttling_ptr_t& throttling, const CStgPath& path,
                                 const std::shared_ptr<meta_locations_t>& locations) {
  GetStgFactoryForPath(throttling, path)->RetrieveMetaLocationOffsets(path, locations);
}

// The removal comes first, so if the creation then fails, the old file is already gone.
void RecreateEmptyStg(const throttling_ptr_t& throttling, const CStgPath& path) {
  const auto factory = GetStgFactoryForPath(throttling, path);
  if (factory->IsStgExists(path)) factory->RemoveFile(path);
  factory->CreateEmptyFile(path);
}

// The target's factory runs the copy and is handed the source's factory along with the source's
// cached partition layer, which is null when the files cache has none.
void CloneAndCompactStg(const throttling_ptr_t& throttling, const CStgPath& source,
                        const std::shared_ptr<cache::CStgsCache>& cache, const CStgPath& target, std::uint8_t mode,
                        bool flag, const std::shared_ptr<tstg::ICopyProgressFactory>& progress) {
  const auto sourceFactory = GetStgFactoryForPath(throttling, source);
  const auto targetFactory = GetStgFactoryForPath(throttling, target);
  targetFactory->CloneAndCompactStg(sourceFactory, cache->GetFilesCache().Find(source), source, target,
                                    cache->GetConnectionsCache(), mode, flag, progress);
}

std::shared_ptr<IAsyncRawStgAreaReadDev> OpenConsolidatedSynthesizedStg(const throttling_ptr_t& throttling,
                                                                        const CStgPath& path, std::uint64_t startOffset,
                                                                        std::uint64_t blockSize, bool async) {
  // The factory lookup is inside the try block, so its failures get the same message. Nothing is
  // returned after the catch, which relies on the rethrow helper never coming back.
  try {
    return GetStgFactoryForPath(throttling, path)->OpenConsolidatedSynthesizedStg(path, startOffset, blockSize, async);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open synthesized storage [%1] in consolidated mode.", path.ToString(), e);
  }
}

}  // namespace stglib
