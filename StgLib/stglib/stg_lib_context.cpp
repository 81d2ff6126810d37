// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_lib_context.h"

#include "StgLib/stglib/pod/stubs_collection.h"
#include "StgLib/stglib/remote_extent_connector.h"
#include "StgLib/stglib/shared/cloud/block_map_store.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"
#include "StgLib/stglib/shared/util/item_path_permissions.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_global_options.h"
#include "core/exc/exceptions.h"
#include "core/util/singleton_manager.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib {

namespace {

// Holds the state that storage code shares through one context and hands it out on request. The
// constructor builds what needs no outside input, Init adds the handler, connector and
// multiplexor, and the destructor takes back what Init installed. The storages cache and the
// metadata limits come from makers kept in a process-wide slot outside the context, so they must
// be installed before the first request for either object. The remaining methods look up or change
// registries, path permissions, the backup apartment and the buffering mode.
[[noreturn]] void ThrowNotInitialized() { throw exc::runtime_exc_t("StgLib context is not initialized."); }

// One lock serves the three callables. Users copy a callable out under it and run the copy after
// releasing it.
struct makers_slot_t {
  std::mutex lock;
  CStgLibContext::stgs_cache_maker_t stgsCache;
  CStgLibContext::stgs_cache_closer_t stgsCacheCloser;
  CStgLibContext::meta_limits_maker_t metaLimits;
};

// A function-local static: it exists before the first install, whichever library asks first.
makers_slot_t& MakersSlot() {
  static makers_slot_t slot;
  return slot;
}

// Called outside the slot's lock: a maker may take locks of its own.
template <typename Maker>
auto MakeWith(Maker makers_slot_t::*installed, const char* missing) {
  // A copy of its own, so that an install on another thread cannot replace the callable while it
  // runs.
  Maker maker;
  {
    const std::lock_guard<std::mutex> lock(MakersSlot().lock);
    maker = MakersSlot().*installed;
  }
  // Tested here so that a missing maker is reported by name; calling an empty std::function would
  // throw std::bad_function_call instead.
  if (!maker) throw exc::runtime_exc_t(missing);
  return maker();
}

std::shared_ptr<cache::CStgsCache> MakeStgsCache() {
  return MakeWith(&makers_slot_t::stgsCache, "No storages cache maker is installed.");
}

std::shared_ptr<tstg::CStgMetaCachesMemorySettings> MakeMetaLimits() {
  return MakeWith(&makers_slot_t::metaLimits, "No metadata cache limits maker is installed.");
}

}  // namespace

void CStgLibContext::InstallStgsCacheMaker(stgs_cache_maker_t maker) {
  const std::lock_guard<std::mutex> lock(MakersSlot().lock);
  MakersSlot().stgsCache = std::move(maker);
}

void CStgLibContext::InstallStgsCacheCloser(stgs_cache_closer_t closer) {
  const std::lock_guard<std::mutex> lock(MakersSlot().lock);
  MakersSlot().stgsCacheCloser = std::move(closer);
}

void CStgLibContext::InstallMetaLimitsMaker(meta_limits_maker_t maker) {
  const std::lock_guard<std::mutex> lock(MakersSlot().lock);
  MakersSlot().metaLimits = std::move(maker);
}

std::shared_ptr<CStgLibContext> CStgLibContext::Get() {
  return util::CSingletonManager::GetSingleton<CStgLibContext>();
}

CStgLibContext::CStgLibContext() : m_globalOptions(std::make_shared<CStgGlobalOptions>()) {
  CStgPathMapping::Instance();
  m_throttlingCtx = std::make_shared<io::CRepositoryThrottlingCtx>();
  m_sizeQuotaCtx = std::make_shared<shared::CStgSizeQuotaCtx>();
  m_blockMapStore = shared::CBlockMapStore::Instance();
  m_podObjects = std::make_shared<pod::CPodStubsCollection>();
  m_batchDataConnections = std::make_shared<pod::CBatchDataConnections>();
}

// Only a context that went through Init removes the handler and the connector; one that did not
// leaves alone what it never installed.
CStgLibContext::~CStgLibContext() {
  // A later context of the process starts uninitialised again.
  if (m_initialized) {
    shared::UninstallExtFileHandler();
    InstallRemoteExtentConnector(nullptr);
  }
}

void CStgLibContext::Init(std::shared_ptr<shared::IExtFileHandler> handler,
                          std::shared_ptr<IRemoteExtentConnector> connector,
                          std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor) {
  m_extFileHandler = std::move(handler);
  m_podConnector = std::move(connector);
  m_coutMultiplexor = std::move(coutMultiplexor);
  m_initialized = true;
  // Passed from the member, since the parameter has been moved from and is empty by now. The same
  // holds for the connector below.
  shared::InstallExtFileHandler(m_extFileHandler);
  InstallRemoteExtentConnector(m_podConnector);
}

void CStgLibContext::AddFactory(const std::string& platform, std::shared_ptr<IStgFactory> factory) {
  logging::channels::general().info(util::str_format("Add %1 to the factories map.", platform));
  m_factories[platform] = std::move(factory);
}

std::shared_ptr<cache::CStgsCache> CStgLibContext::GetStgsCache() const {
  const std::lock_guard<std::mutex> lock(m_stgsCacheMutex);
  // Runs with the mutex held, so concurrent first callers get one cache. The maker must not ask
  // this context for its storages cache, because the mutex is not recursive. If the maker throws,
  // the pointer stays empty and the next call tries again.
  if (!m_stgsCache) m_stgsCache = MakeStgsCache();
  return m_stgsCache;
}

void CStgLibContext::ClearStgsCache() {
  logging::channels::general().info("Clearing storages cache.");
  // Made before the lock is taken: a maker that throws leaves the old cache in place, and other
  // threads wait only for the swap.
  auto fresh = MakeStgsCache();
  {
    const std::lock_guard<std::mutex> lock(m_stgsCacheMutex);
    m_stgsCache.swap(fresh);
  }
  // The old cache is released here, outside the lock; what it held closes with its last holder.
  m_apartmentHolder.ResetApartmentStgsCache();
}

std::shared_ptr<backup::IBackupApartmentBase> CStgLibContext::GetBackupApartment() {
  return m_apartmentHolder.GetMtaBackupApartment();
}

void CStgLibContext::SetBackupApartment(std::shared_ptr<backup::IBackupApartmentBase> apartment) {
  m_apartmentHolder.SetBackupApartment(std::move(apartment));
}

bool CStgLibContext::HasBackupApartment() const { return m_apartmentHolder.HasBackupApartment(); }

void CStgLibContext::SetBackupApartmentKind(std::int32_t kind) {
  // An empty holder stands for the default kind, which is not made only to be replaced at once:
  // another kind can be chosen also where the default cannot be made.
  const bool held = HasBackupApartment();
  const std::int32_t current = held ? GetBackupApartment()->GetType() : backup::EBackupApartmentMta;
  if (current == kind) {
    // Called for its side effect: the wanted kind is the default but no apartment exists yet, so
    // this makes it.
    if (!held) GetBackupApartment();
    return;
  }
  logging::channels::general().info(util::str_format("Changing backup apartment from '%1' to '%2'.",
                                                     backup::GetBackupApartmentTypeName(current),
                                                     backup::GetBackupApartmentTypeName(kind)));
  // Create finishes before the holder is touched, so when it throws the current apartment is still
  // set.
  SetBackupApartment(CBackupApartmentHolder::Create(kind));
}

void CStgLibContext::SetUnbufferedMode(bool unbuffered) {
  if (unbuffered == m_unbufferedMode) return;
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Closing all storages due to file buffering change. New mode: %1.",
                                          unbuffered ? "unbuffered" : "buffered"));
  // Makes the default apartment first when none is set, so a mode change needs a working apartment
  // maker even in a process that has not used an apartment yet.
  GetBackupApartment()->CloseAllStgs();
  stgs_cache_closer_t closer;
  {
    const std::lock_guard<std::mutex> lock(MakersSlot().lock);
    // Copied under the lock and called after it, as in MakeWith, so that closing storages does not
    // block installs.
    closer = MakersSlot().stgsCacheCloser;
  }
  if (!closer) throw exc::runtime_exc_t("No storages cache closer is installed.");
  // The reference keeps the cache alive through the close, also when it is replaced meanwhile.
  const std::shared_ptr<cache::CStgsCache> cache = GetStgsCache();
  closer(*cache);
  // Written last: when a step above throws, the old mode stays, and a repeated call gets past the
  // comparison at the top and closes again.
  m_unbufferedMode = unbuffered;
  trace.finish_quietly();
}

std::shared_ptr<IStgFactory> CStgLibContext::GetFactory(const std::string& platform) const {
  const auto found = m_factories.find(platform);
  if (found == m_factories.end())
    throw exc::runtime_exc_t("StgLib context doesn't contain factory with prefix %1", platform);
  return found->second;
}

std::shared_ptr<shared::IExtFileHandler> CStgLibContext::GetCoreObject() const {
  // The flag decides, not the pointer: after an Init that was given no handler the result is empty
  // and nothing is thrown.
  if (!m_initialized) ThrowNotInitialized();
  return m_extFileHandler;
}

std::shared_ptr<io::CCoutMultiplexor> CStgLibContext::GetCoutMultiplexor() const {
  if (!m_initialized) ThrowNotInitialized();
  return m_coutMultiplexor;
}

std::uint32_t CStgLibContext::RegisterSizeTrackedStg(const std::string& path, std::int32_t value) {
  // The key is the parsed path, not the text, so spellings that CStgPath orders as equivalent
  // share one entry.
  const CStgPath key(path);
  const auto found = m_sizeTrackedStgs.find(key);
  if (found != m_sizeTrackedStgs.end()) return found->second.index;
  // The size before the insertion is the next free index: with two storages registered, the third
  // gets 2. This relies on entries never being removed; after an erase the same index could be
  // handed out twice.
  const auto index = static_cast<std::uint32_t>(m_sizeTrackedStgs.size());
  m_sizeTrackedStgs.emplace(key, size_tracked_t{index, value});
  return index;
}

bool CStgLibContext::FindSizeTrackedStg(const std::string& path, std::int32_t& value, std::uint32_t& index) const {
  const auto found = m_sizeTrackedStgs.find(CStgPath(path));
  // Both outputs keep the caller's values when the path is not registered.
  if (found == m_sizeTrackedStgs.end()) return false;
  value = found->second.value;
  index = found->second.index;
  return true;
}

void CStgLibContext::SetArchBackupReader(const util::guid_t& archiveId,
                                         std::shared_ptr<shared::IArchBackupReader> reader) {
  m_archBackupReaders[archiveId] = std::move(reader);
}

std::shared_ptr<shared::IArchBackupReader> CStgLibContext::FindArchBackupReader(const util::guid_t& archiveId) const {
  const auto found = m_archBackupReaders.find(archiveId);
  // An empty reader stored for an archive looks the same to the caller as no entry at all.
  return found == m_archBackupReaders.end() ? nullptr : found->second;
}

void CStgLibContext::SetArchStgPaths(const util::guid_t& archiveId, const std::vector<CStgPath>& paths) {
  // Replaces the archive's whole list; paths from an earlier call are not merged in.
  m_archStgPaths[archiveId] = paths;
}

bool CStgLibContext::GetArchStgPaths(const util::guid_t& archiveId, std::vector<CStgPath>& paths) const {
  const auto found = m_archStgPaths.find(archiveId);
  if (found == m_archStgPaths.end()) return false;
  // Overwrites what the caller's vector held. An archive registered with an empty list still gives
  // true, so the result tells whether it is known, not whether it has storages.
  paths = found->second;
  return true;
}

void CStgLibContext::EnableInternalPathPermissions() {
  std::lock_guard<std::mutex> lock(m_permissionsMutex);
  // A repeated call keeps the existing list; a new one would drop the paths already allowed.
  if (!m_permissions) m_permissions = std::make_shared<shared::CItemPathPermissions>();
}

void CStgLibContext::AllowInternalPath(const std::string& path, bool descendants) {
  std::lock_guard<std::mutex> lock(m_permissionsMutex);
  if (m_permissions) m_permissions->Add(shared::SplitStgPath(path), descendants);
}

bool CStgLibContext::IsInternalPathAccessible(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_permissionsMutex);
  return !m_permissions || m_permissions->IsAccessible(shared::SplitStgPath(path));
}

bool CStgLibContext::IsInternalPathAccessible(const std::string& folder, const std::string& name) const {
  // Joins the parts and leaves the check and the locking to the other overload. The permissions
  // mutex must not be held here, since that overload takes it and it is not recursive.
  return IsInternalPathAccessible(shared::JoinFolderAndName(folder, name));
}

void CStgLibContext::CheckInternalPathAccess(const std::string& path) const {
  if (!IsInternalPathAccessible(path)) throw exc::runtime_exc_t("Access to internal storage path [%1] is denied", path);
}

void CStgLibContext::CheckInternalPathAccess(const std::string& folder, const std::string& name) const {
  if (!IsInternalPathAccessible(folder, name))
    throw exc::runtime_exc_t("Access to internal storage path [%1/%2] is denied", folder, name);
}

bool CStgLibContext::HasInternalPathPermissions() const {
  // Locked even for a null test, because EnableInternalPathPermissions may be setting the pointer
  // on another thread.
  std::lock_guard<std::mutex> lock(m_permissionsMutex);
  return m_permissions != nullptr;
}

void CStgLibContext::SetGlobalStorageRoot(const std::string& path) {
  std::string platform;
  std::string folder;
  if (!CStgPath::SplitPlatform(path, platform, folder)) {
    platform = CStgPath::kHostFsPlatform;
    folder = path;
  }
  // The root goes into the path mapping's shared instance, not into a member of the context.
  CStgPathMapping::Instance().SetGlobalRoot(platform, folder);
}

std::shared_ptr<tstg::CStgMetaCachesMemorySettings> CStgLibContext::GetMetaLimits() const {
  const std::lock_guard<std::mutex> lock(m_metaLimitsMutex);
  // Made with the mutex held, so the maker must not call GetMetaLimits itself. A maker that throws
  // leaves the pointer empty for the next call to try again.
  if (!m_metaLimits) m_metaLimits = MakeMetaLimits();
  return m_metaLimits;
}

}  // namespace stglib
