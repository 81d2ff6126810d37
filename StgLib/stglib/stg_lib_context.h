// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/backup_apartment_holder.h"
#include "StgLib/stglib/stg_path.h"
#include "core/util/guid.h"

namespace io {
class CCoutMultiplexor;
class CRepositoryThrottlingCtx;
}  // namespace io

namespace stglib {

class IStgFactory;
class IRemoteExtentConnector;
class CStgGlobalOptions;
namespace cache {
class CStgsCache;
}
namespace shared {
class IExtFileHandler;
class IArchBackupReader;
class CStgSizeQuotaCtx;
class CBlockMapStore;
class CItemPathPermissions;
}  // namespace shared
namespace tstg {
class CStgMetaCachesMemorySettings;
}  // namespace tstg
namespace pod {
class CPodStubsCollection;
class CBatchDataConnections;
}  // namespace pod

// The storage library's one process-wide object: the storage factories by platform word and the
// process-wide services the storage formats reach through it. Owned by the singleton manager.
//
// Locks: the permissions mutex guards the internal path permissions member and is always taken
// before the permissions list's own. The factories, the size-tracked storages, the archive maps,
// the initialized flag and the settings are written during start-up and only read afterwards, so
// they take none. The quota, the block map store and the permissions list lock themselves. The
// metadata cache limits are made on first use under a mutex of their own. The storages cache
// pointer has a mutex of its own, held only to make, copy or swap it. The backup apartment holder
// has its recursive mutex, never held while the storages cache mutex is.
//
// The storages cache and the metadata cache limits are defined by floors above the context, which
// install their makers at start-up (stglib::InstallRuntimeObjects); the context calls them on
// first use, so a context made before the install works too.
class CStgLibContext {
 public:
  using stgs_cache_maker_t = std::function<std::shared_ptr<cache::CStgsCache>()>;
  using stgs_cache_closer_t = std::function<void(cache::CStgsCache&)>;
  using meta_limits_maker_t = std::function<std::shared_ptr<tstg::CStgMetaCachesMemorySettings>()>;

  // Process-wide, kept across contexts; an empty maker uninstalls. Any thread may install.
  static void InstallStgsCacheMaker(stgs_cache_maker_t maker);
  // Closes every storage of a cache; installed with the maker.
  static void InstallStgsCacheCloser(stgs_cache_closer_t closer);
  static void InstallMetaLimitsMaker(meta_limits_maker_t maker);

  // Created on the first call; fails as the singleton manager does while it is not up.
  static std::shared_ptr<CStgLibContext> Get();

  // The process uses Get(); the singleton manager constructs it.
  CStgLibContext();
  ~CStgLibContext();
  CStgLibContext(const CStgLibContext&) = delete;
  CStgLibContext& operator=(const CStgLibContext&) = delete;

  // Not called by this program: the external file handler, the remote extent connector and the
  // console output multiplexor stay unset. Installs the handler and the connector for the code
  // below the context (shared::InstallExtFileHandler, InstallRemoteExtentConnector); the context's
  // end removes them.
  void Init(std::shared_ptr<shared::IExtFileHandler> handler, std::shared_ptr<IRemoteExtentConnector> connector,
            std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor);

  // Replaces a factory already registered under the same word.
  void AddFactory(const std::string& platform, std::shared_ptr<IStgFactory> factory);
  // Exact, case-sensitive match; "StgLib context doesn't contain factory with prefix %1" otherwise.
  std::shared_ptr<IStgFactory> GetFactory(const std::string& platform) const;

  // Both "StgLib context is not initialized." before Init.
  std::shared_ptr<shared::IExtFileHandler> GetCoreObject() const;
  std::shared_ptr<io::CCoutMultiplexor> GetCoutMultiplexor() const;
  // Whether Init ran; this program never calls it.
  bool IsInitialized() const { return m_initialized; }

  std::shared_ptr<shared::CStgSizeQuotaCtx> GetSizeQuotaCtx() const { return m_sizeQuotaCtx; }
  std::shared_ptr<CStgGlobalOptions> GetGlobalOptions() const { return m_globalOptions; }
  std::shared_ptr<io::CRepositoryThrottlingCtx> GetThrottlingCtx() const { return m_throttlingCtx; }
  std::shared_ptr<shared::CBlockMapStore> GetBlockMapStore() const { return m_blockMapStore; }
  // The process-wide storages cache, made on first use; "No storages cache maker is installed."
  // while none is.
  std::shared_ptr<cache::CStgsCache> GetStgsCache() const;
  // Replaces the storages cache by an empty one, then has the backup apartment, when one is set,
  // replace its own; what the old caches held closes with their last holders.
  void ClearStgsCache();

  // The process's current backup apartment; the first call without one makes the default
  // (multi-threaded) one through the installed maker (CBackupApartmentHolder).
  std::shared_ptr<backup::IBackupApartmentBase> GetBackupApartment();
  void SetBackupApartment(std::shared_ptr<backup::IBackupApartmentBase> apartment);
  bool HasBackupApartment() const;
  // Replaces the apartment by a new one of the kind (backup::EBackupApartmentType) when the
  // current one is of another kind; a kind the maker refuses leaves the current one in force.
  // Without a current apartment the default kind is taken as current and made only when asked for.
  void SetBackupApartmentKind(std::int32_t kind);
  // On a change, closes every storage of the apartment and of the context's storages cache first;
  // a failure there keeps the previous mode.
  void SetUnbufferedMode(bool unbuffered);
  // Empty until Init is given one.
  std::shared_ptr<IRemoteExtentConnector> GetPodConnector() const { return m_podConnector; }
  // The local objects a remote side may call; nothing in this program registers one.
  std::shared_ptr<pod::CPodStubsCollection> GetPodObjects() const { return m_podObjects; }
  // Data connections waiting to be claimed by GUID; created empty.
  std::shared_ptr<pod::CBatchDataConnections> GetBatchDataConnections() const { return m_batchDataConnections; }

  // Plain settings nothing in the library reads.
  bool GetSpareSettingA() const { return m_spareSettingA; }
  void SetSpareSettingA(bool value) { m_spareSettingA = value; }
  bool GetSpareSettingB() const { return m_spareSettingB; }
  void SetSpareSettingB(bool value) { m_spareSettingB = value; }
  bool IsUnbufferedMode() const { return m_unbufferedMode; }

  // Storages whose files report their size as they grow. Indexes are handed out 0, 1, 2, ... in
  // order of registration; a path registered again keeps its index and first value.
  std::uint32_t RegisterSizeTrackedStg(const std::string& path, std::int32_t value);
  bool FindSizeTrackedStg(const std::string& path, std::int32_t& value, std::uint32_t& index) const;

  // Archive backup readers and the storages holding an archive's blocks, by archive id.
  void SetArchBackupReader(const util::guid_t& archiveId, std::shared_ptr<shared::IArchBackupReader> reader);
  std::shared_ptr<shared::IArchBackupReader> FindArchBackupReader(const util::guid_t& archiveId) const;
  void SetArchStgPaths(const util::guid_t& archiveId, const std::vector<CStgPath>& paths);
  bool GetArchStgPaths(const util::guid_t& archiveId, std::vector<CStgPath>& paths) const;

  // From the first call on, only the root and the paths allowed are accessible.
  void EnableInternalPathPermissions();
  // Admits the path (and with descendants everything below it); nothing before Enable.
  void AllowInternalPath(const std::string& path, bool descendants);
  // Every path while there is no permissions list.
  bool IsInternalPathAccessible(const std::string& path) const;
  bool IsInternalPathAccessible(const std::string& folder, const std::string& name) const;
  // "Access to internal storage path [%1] is denied" / "[%1/%2]" instead of false.
  void CheckInternalPathAccess(const std::string& path) const;
  void CheckInternalPathAccess(const std::string& folder, const std::string& name) const;
  bool HasInternalPathPermissions() const;

  // A text without a platform word is a "HostFS" folder.
  void SetGlobalStorageRoot(const std::string& path);

  // The memory limits of the metadata caches that every storage of the process shares, made from
  // the options on the first call; concurrent first calls make one object. "No metadata cache
  // limits maker is installed." while none is.
  std::shared_ptr<tstg::CStgMetaCachesMemorySettings> GetMetaLimits() const;

 private:
  struct size_tracked_t {
    std::uint32_t index;
    std::int32_t value;
  };

  bool m_initialized = false;
  std::shared_ptr<shared::IExtFileHandler> m_extFileHandler;
  std::shared_ptr<shared::CStgSizeQuotaCtx> m_sizeQuotaCtx;
  std::shared_ptr<CStgGlobalOptions> m_globalOptions;
  CBackupApartmentHolder m_apartmentHolder;
  // Replaced while other threads may be taking copies; the mutex guards the pointer only.
  mutable std::mutex m_stgsCacheMutex;
  mutable std::shared_ptr<cache::CStgsCache> m_stgsCache;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttlingCtx;
  std::map<CStgPath, size_tracked_t> m_sizeTrackedStgs;
  std::map<std::string, std::shared_ptr<IStgFactory>> m_factories;
  bool m_spareSettingA = false;
  bool m_unbufferedMode = false;
  bool m_spareSettingB = false;
  std::shared_ptr<IRemoteExtentConnector> m_podConnector;
  std::shared_ptr<pod::CPodStubsCollection> m_podObjects;
  std::shared_ptr<pod::CBatchDataConnections> m_batchDataConnections;
  std::shared_ptr<shared::CBlockMapStore> m_blockMapStore;
  mutable std::mutex m_permissionsMutex;
  std::shared_ptr<shared::CItemPathPermissions> m_permissions;
  std::map<util::guid_t, std::shared_ptr<shared::IArchBackupReader>> m_archBackupReaders;
  std::map<util::guid_t, std::vector<CStgPath>> m_archStgPaths;
  std::shared_ptr<io::CCoutMultiplexor> m_coutMultiplexor;
  mutable std::mutex m_metaLimitsMutex;
  mutable std::shared_ptr<tstg::CStgMetaCachesMemorySettings> m_metaLimits;
};

}  // namespace stglib
