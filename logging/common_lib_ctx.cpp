// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/common_lib_ctx.h"

#include <atomic>

#include "core/exc/exceptions.h"
#include "core/security/files_access.h"
#include "core/synch/thread_context.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/core_services.h"
#include "logging/cout_multiplexor.h"
#include "logging/exc_report.h"
#include "logging/trace.h"

namespace logging {
namespace {

// Implements the process-wide context: services installed into it, connection pools filed by id,
// and the rules that turn a path into the one to use. ResolvePath replaces a registered prefix by
// its target, refuses a restricted thread a path that no rule covers, and passes the result on to
// the NFS mapping. A thread is restricted when the mode is on and a replaceable query, which by
// default asks the thread's context, does not exempt it. Pools, prefixes and NFS mappings have
// separate locks; path resolution takes the prefix lock first, then the NFS lock.
bool current_thread_is_unrestricted() { return synch::CThreadContext::GetCurrent()->IsUnrestricted(); }

// Atomic, so the query can be replaced while other threads are calling it.
std::atomic<unrestricted_thread_query_t> g_unrestrictedQuery{&current_thread_is_unrestricted};

}  // namespace

// Returns the query it replaced, so a caller can put it back later. A null selects the default,
// which keeps the stored pointer non-null for the unchecked call in IsRestrictedThreadLocked.
unrestricted_thread_query_t set_unrestricted_thread_query(unrestricted_thread_query_t query) {
  return g_unrestrictedQuery.exchange(query != nullptr ? query : &current_thread_is_unrestricted);
}

}  // namespace logging

namespace {

const char kMemFsPrefix[] = "MemFs://";
const char kCloudDiskPrefix[] = "clouddisk://";
const char kDummyPrefix[] = "dummy://";
const char kNfs3Prefix[] = "nfs3://";
const char kNfs41Prefix[] = "nfs41://";
// Once NFS mappings exist, MapNfsAbsolutePath refuses a path that starts with this root and that
// no mapping covers.
const char kNfsMountRoot[] = "/mnt/Kolva/";

// The id is shown as a signed number, so 4294967295 appears as -1.
std::string PoolIdText(std::uint32_t id) { return util::to_str(static_cast<std::int32_t>(id)); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path equals the text or continues it with a separator. Matching whole
// components keeps "/data/f10" out of "/data/f1".
bool LiesAtOrUnder(const std::string& path, const std::string& text) {
  if (util::str_is_equal_no_case(path, text)) return true;
  // An empty text would match every path. The size test also makes sure that path[text.size()]
  // exists for the next line.
  if (text.empty() || path.size() <= text.size() || !util::str_is_starts_with(path, text)) return false;
  // A text that ends in a separator has already closed its component: "/data/" covers "/data/f1"
  // although the next character is "f".
  return IsSeparator(text.back()) || IsSeparator(path[text.size()]);
}

// The target joined with what follows the prefix; no separator is needed
// after the prefix itself.
std::string JoinRemainder(const std::string& target, const std::string& remainder) {
  if (remainder.empty()) return target;
  return util::fs_path_combine(target, remainder);
}

}  // namespace

// The lock covers both construction and the installing of services, so a second thread gets the
// context only after the first has finished. InstallCoreServices must not call Instance() on this
// thread, because the mutex is not recursive.
std::shared_ptr<CCommonLibCtx> CCommonLibCtx::Instance() {
  static std::mutex creation;
  static std::shared_ptr<CCommonLibCtx> instance;
  std::lock_guard<std::mutex> guard(creation);
  // A failed construction leaves no context; the next call tries again.
  if (!instance) {
    instance = std::make_shared<CCommonLibCtx>();
    logging::InstallCoreServices();
  }
  return instance;
}

// Starts with the unrestricted permissions object, so CheckFilesAccess has something to call
// before SetFilesAccessPermissions is used.
CCommonLibCtx::CCommonLibCtx()
    : m_coutMultiplexor(io::GetProcessCoutMultiplexor()),
      m_permissions(std::make_shared<security::CUnrestrictedFilesAccessPermissions>()),
      m_platformServices(logging::platform::CreateContextServices()) {}

CCommonLibCtx::~CCommonLibCtx() {
  try {
    if (m_coutMultiplexor) m_coutMultiplexor->Clear();
  } catch (const std::exception& e) {
    // Logged here because an exception that leaves a destructor would end the process.
    logging::log_exception(e);
  }
}

std::shared_ptr<crypto::CRuntimeKeyStore> CCommonLibCtx::GetRuntimeKeyStore() const {
  std::lock_guard<std::mutex> guard(m_installedLock);
  if (!m_keyStore) throw exc::runtime_exc_t("The runtime key store is not installed.");
  return m_keyStore;
}

std::shared_ptr<io::message::CMessageDeserializationContext> CCommonLibCtx::GetMessageDeserializationContext() const {
  std::lock_guard<std::mutex> guard(m_installedLock);
  if (!m_messageContext) throw exc::runtime_exc_t("The message deserialization context is not installed.");
  return m_messageContext;
}

// The first store stays: a later one is dropped and the existing one returned. Callers must
// therefore go on with the returned pointer, not with the one they passed in.
std::shared_ptr<crypto::CRuntimeKeyStore> CCommonLibCtx::InstallRuntimeKeyStore(
    std::shared_ptr<crypto::CRuntimeKeyStore> store) {
  std::lock_guard<std::mutex> guard(m_installedLock);
  if (!m_keyStore) m_keyStore = std::move(store);
  return m_keyStore;
}

// Keeps the first context in the same way as InstallRuntimeKeyStore keeps the first store.
std::shared_ptr<io::message::CMessageDeserializationContext> CCommonLibCtx::InstallMessageDeserializationContext(
    std::shared_ptr<io::message::CMessageDeserializationContext> context) {
  std::lock_guard<std::mutex> guard(m_installedLock);
  if (!m_messageContext) m_messageContext = std::move(context);
  return m_messageContext;
}

std::shared_ptr<io::io_dev_pool_t> CCommonLibCtx::InstallDefaultConnectionsPool(
    std::shared_ptr<io::io_dev_pool_t> pool) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  if (!m_defaultPool) {
    m_defaultPool = std::move(pool);
    // The table holds weak references, so the member above is what keeps the default pool alive;
    // this entry lets GetConnectionsPool find it by id.
    m_pools[kDefaultPoolId] = m_defaultPool;
  }
  return m_defaultPool;
}

// The check runs under the lock, so a change of permissions waits until it is over. Nothing is
// returned; an exception from Check passes through to the caller.
void CCommonLibCtx::CheckFilesAccess(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(m_permissionsLock);
  m_permissions->Check(path);
}

void CCommonLibCtx::CheckFilesAccess(const std::string& path) { CheckFilesAccess(util::utf8_to_wstr(path)); }

void CCommonLibCtx::SetFilesAccessPermissions(std::shared_ptr<security::IFilesAccessPermissions> permissions) {
  // Refusing null keeps m_permissions usable without a test in CheckFilesAccess.
  if (!permissions) throw exc::runtime_exc_t("The files access permissions object is empty.");
  std::lock_guard<std::mutex> guard(m_permissionsLock);
  m_permissions = std::move(permissions);
}

std::shared_ptr<io::io_dev_pool_t> CCommonLibCtx::GetConnectionsPool(std::uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  const auto found = m_pools.find(id);
  if (found == m_pools.end()) throw exc::runtime_exc_t("Unable to find connections pool by id: %1.", PoolIdText(id));
  // Turning the weak reference into a shared one keeps the pool alive for the caller. An entry can
  // outlast its pool, which is why this failure has its own message.
  std::shared_ptr<io::io_dev_pool_t> pool = found->second.lock();
  if (!pool) throw exc::runtime_exc_t("Connections pool [%1] has already been destroyed.", PoolIdText(id));
  return pool;
}

// Walks the ordered table from startId for as long as the ids follow each other without a gap.
// With 3, 4 and 6 taken and a start of 3, the candidate moves to 4 and then 5, differs from 6, and
// 5 is returned. An entry whose pool has died still occupies its id. The result is not reserved,
// so a caller that means to use it must hold m_poolsLock across both steps.
std::uint32_t CCommonLibCtx::FindFreePoolId(std::uint32_t startId) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  if (startId <= kMaxPoolId) {
    std::uint32_t candidate = startId;
    for (auto it = m_pools.lower_bound(startId); it != m_pools.end() && it->first == candidate; ++it) {
      if (candidate == kMaxPoolId) {
        // One past the maximum marks the range as full, so the test after the loop fails and the
        // throw is reached.
        candidate = kMaxPoolId + 1;
        break;
      }
      ++candidate;
    }
    if (candidate <= kMaxPoolId) return candidate;
  }
  throw exc::runtime_exc_t("Cannot find free pool id ( check started from pool id '%1').", PoolIdText(startId));
}

std::uint32_t CCommonLibCtx::FindFreePoolId() {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  try {
    return FindFreePoolId(1);
  } catch (const exc::runtime_exc_t&) {
    // The inner message names a start id that this caller never gave, so it is replaced.
    throw exc::runtime_exc_t("Cannot find free pool id.");
  }
}

// The answer may be out of date as soon as the lock is released; RegisterConnectionsPool finds and
// takes an id in one step.
bool CCommonLibCtx::IsPoolIdFree(std::uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  return m_pools.find(id) == m_pools.end();
}

// Replaces an entry already under this id. Only a weak reference is kept, so the caller must go on
// owning the pool.
void CCommonLibCtx::SetConnectionsPool(std::uint32_t id, const std::shared_ptr<io::io_dev_pool_t>& pool) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  m_pools[id] = pool;
}

std::uint32_t CCommonLibCtx::RegisterConnectionsPool(std::uint32_t startId,
                                                     const std::shared_ptr<io::io_dev_pool_t>& pool) {
  // Held across the search and the store, so two threads cannot be given the same id. The calls
  // below lock again, which the recursive mutex allows.
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  const std::uint32_t id = FindFreePoolId(startId);
  SetConnectionsPool(id, pool);
  return id;
}

// The callback runs under the pools lock: it can call the pool methods on this thread, and no
// other thread can take the id meanwhile, but they also wait until it returns. With useDefault the
// id is passed on without a test of whether it is taken.
bool CCommonLibCtx::WithFreePoolId(std::uint32_t startId, bool useDefault,
                                   const std::function<bool(std::uint32_t)>& callback) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  const std::uint32_t id = useDefault ? kDefaultPoolId : FindFreePoolId(startId);
  return callback(id);
}

void CCommonLibCtx::DestroyConnectionPools() {
  logging::trace_t trace(logging::channels::general(), "Destroying connection pools.");
  {
    std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
    // The entries are weak, so this removes the ids; a pool itself lives on while something still
    // owns it.
    m_pools.clear();
  }
  trace.finish_ok();
}

// One factory can serve several type names, and a later registration of a name replaces the
// earlier one. No lock is taken here or in GetReaderWriterFactory, so registration must not
// overlap with lookups or with another registration.
void CCommonLibCtx::RegisterReaderWriterFactory(const std::shared_ptr<IReaderWriterFactory>& factory) {
  std::vector<std::string> names;
  factory->GetTypeNames(names);
  for (const std::string& name : names) m_factories[name] = factory;
}

std::shared_ptr<IReaderWriterFactory> CCommonLibCtx::GetReaderWriterFactory(const std::string& typeName) const {
  const auto found = m_factories.find(typeName);
  if (found == m_factories.end()) {
    throw exc::runtime_exc_t("There is no factory for the specified type of reader/writer: '%1'.", typeName);
  }
  return found->second;
}

// The ids share the lock of the pools. Adding one twice changes nothing in what IsRegisteredId
// answers.
void CCommonLibCtx::AddRegisteredId(const util::guid_t& id) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  m_registeredIds.insert(id);
}

bool CCommonLibCtx::IsRegisteredId(const util::guid_t& id) {
  std::lock_guard<std::recursive_mutex> guard(m_poolsLock);
  return m_registeredIds.count(id) != 0;
}

void CCommonLibCtx::EnableRestrictedMode() {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  m_restrictedMode = true;
}

bool CCommonLibCtx::IsRestrictedModeEnabled() {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  return m_restrictedMode;
}

bool CCommonLibCtx::IsRestrictedThread() {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  return IsRestrictedThreadLocked();
}

// The caller must hold m_prefixLock. While the mode is off the query is not called and no thread
// counts as restricted.
bool CCommonLibCtx::IsRestrictedThreadLocked() {
  if (!m_restrictedMode) return false;
  return !logging::g_unrestrictedQuery.load()();
}

void CCommonLibCtx::SetPathForPrefix(const std::string& prefix, const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  logging::channels::general().info(util::str_format("Setting path [%1] for prefix [%2].", path, prefix));
  m_prefixes[prefix] = path;
}

void CCommonLibCtx::SetCloudVmAlias(const std::string& alias, const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  logging::channels::general().info(util::str_format("Setting cloud VM alias [%1] for path [%2].", alias, path));
  // Tested after the message is logged, so a refused alias leaves a line in the log but no
  // mapping.
  if (!util::str_is_starts_with(alias, kCloudDiskPrefix)) {
    throw exc::runtime_exc_t("Invalid cloud alias prefix: %1", alias);
  }
  SetPathForPrefix(alias, path);
}

// Each call registers a new GUID, even for the same path, and does not return it. The entry still
// has an effect through its target, since ResolvePath and IsPathAllowed accept paths at or under a
// registered target.
void CCommonLibCtx::AddDummyPrefix(const std::wstring& path) {
  const std::string target = util::wstr_to_utf8(path);
  SetPathForPrefix(kDummyPrefix + util::guid_to_astr(util::guid_t::create_new()), target);
}

// Works like AddDummyPrefix, but the entry lasts only as long as the returned holder and its
// copies. Callers with the same path share one holder through a weak slot, so the prefix goes when
// the last of them lets go. The deleter uses this context, so a holder must not outlive it.
std::shared_ptr<void> CCommonLibCtx::HoldDummyPrefix(const std::wstring& path) {
  const std::string target = util::wstr_to_utf8(path);
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  if (auto held = m_heldDummyPrefixes[target].lock()) return held;
  const std::string prefix = kDummyPrefix + util::guid_to_astr(util::guid_t::create_new());
  SetPathForPrefix(prefix, target);
  // Non-null, so that a holder tests true; the context is what it points to.
  std::shared_ptr<void> holder(static_cast<void*>(this), [this, prefix, target](void*) {
    // The last copy can be released on any thread, so the deleter takes the lock itself. Between
    // the expiry and this point another thread may already have made a new holder with a GUID of
    // its own.
    std::lock_guard<std::recursive_mutex> release(m_prefixLock);
    m_prefixes.erase(prefix);
    // A holder made after this one expired keeps the path's slot.
    const auto slot = m_heldDummyPrefixes.find(target);
    if (slot != m_heldDummyPrefixes.end() && slot->second.expired()) m_heldDummyPrefixes.erase(slot);
  });
  m_heldDummyPrefixes[target] = holder;
  return holder;
}

void CCommonLibCtx::SetNfsPathForPrefix(const std::string& prefix, const std::string& nativePath) {
  std::lock_guard<std::recursive_mutex> guard(m_nfsLock);
  logging::channels::general().info(util::str_format("Setting NFS path [%1] for prefix [%2].", nativePath, prefix));
  m_nfsPrefixes[prefix] = nativePath;
}

// Cuts the path at both kinds of separator and looks for a component that is exactly "..":
// "a/../b" has one, "a..b" does not. For "a/b" the start goes 0, 2, 4, and 4 is past the size of
// 3, which ends the loop.
bool CCommonLibCtx::HasParentSteps(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return true;
    start = end + 1;
  }
  return false;
}

std::string CCommonLibCtx::ResolvePath(const std::string& path, unmapped_nfs_t unmapped) {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  const bool restricted = IsRestrictedThreadLocked();
  if (restricted && HasParentSteps(path)) {
    throw exc::runtime_exc_t("Thread in restricted mode cannot support ../ paths: %1", path);
  }
  for (const auto& [prefix, target] : m_prefixes) {
    if (util::str_is_starts_with(path, prefix)) {
      const std::string resolved = JoinRemainder(target, path.substr(prefix.size()));
      // Remembered in its form before the NFS mapping, so a restricted thread can pass the
      // resolved path in again.
      m_resolvedPaths.insert(resolved);
      return MapNfsPath(resolved, unmapped);
    }
    if (LiesAtOrUnder(path, target)) return MapNfsPath(path, unmapped);
  }
  if (restricted && m_resolvedPaths.count(path) == 0 && !util::str_is_starts_with(path, kMemFsPrefix)) {
    throw exc::runtime_exc_t("[%1] is not a relative path.", path);
  }
  return MapNfsPath(path, unmapped);
}

std::wstring CCommonLibCtx::ResolvePath(const std::wstring& path, unmapped_nfs_t unmapped) {
  return util::utf8_to_wstr(ResolvePath(util::wstr_to_utf8(path), unmapped));
}

// Answers without throwing and without recording anything. The test differs from ResolvePath: a
// prefix must match by whole components, and paths resolved earlier are not consulted.
bool CCommonLibCtx::IsPathAllowed(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
  if (!IsRestrictedThreadLocked()) return true;
  if (HasParentSteps(path)) return false;
  for (const auto& [prefix, target] : m_prefixes) {
    if (LiesAtOrUnder(path, prefix) || LiesAtOrUnder(path, target)) return true;
  }
  return util::str_is_starts_with(path, kMemFsPrefix);
}

// Replaces the first prefix that the path starts with by its native path; the match is on plain
// text, not on whole components.
std::string CCommonLibCtx::MapNfsPath(const std::string& path, unmapped_nfs_t unmapped) {
  std::lock_guard<std::recursive_mutex> guard(m_nfsLock);
  for (const auto& [prefix, native] : m_nfsPrefixes) {
    if (util::str_is_starts_with(path, prefix)) {
      const std::string mapped = JoinRemainder(native, path.substr(prefix.size()));
      logging::channels::general().info(util::str_format("NFS path [%1] is mapped to [%2]", path, mapped));
      return mapped;
    }
  }
  const bool nfs3 = util::str_is_starts_with(path, kNfs3Prefix);
  // An unmapped nfs3 path is refused even when the table is empty, an nfs41 path only once some
  // mapping exists. The matching flag in unmapped lets the path through unchanged instead.
  if (nfs3 || (!m_nfsPrefixes.empty() && util::str_is_starts_with(path, kNfs41Prefix))) {
    if (nfs3 ? unmapped.nfs3 : unmapped.nfs41) return path;
    throw exc::runtime_exc_t("Failed to found native linux NFS mount path for: %1", path);
  }
  return path;
}

std::wstring CCommonLibCtx::MapNfsPath(const std::wstring& path, unmapped_nfs_t unmapped) {
  return util::utf8_to_wstr(MapNfsPath(util::wstr_to_utf8(path), unmapped));
}

std::string CCommonLibCtx::MapNfsAbsolutePath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_nfsLock);
  for (const auto& [prefix, native] : m_nfsPrefixes) {
    if (util::str_is_starts_with(path, native)) {
      const std::string mapped = JoinRemainder(prefix, path.substr(native.size()));
      logging::channels::general().info(util::str_format("NFS absolute path [%1] is mapped to [%2]", path, mapped));
      return mapped;
    }
  }
  // With no mappings set, a path under the mount root is returned as it is.
  if (!m_nfsPrefixes.empty() && util::str_is_starts_with(path, kNfsMountRoot)) {
    throw exc::runtime_exc_t("Failed to found relative NFS path for: %1", path);
  }
  return path;
}

std::wstring CCommonLibCtx::MapNfsAbsolutePath(const std::wstring& path) {
  return util::utf8_to_wstr(MapNfsAbsolutePath(util::wstr_to_utf8(path)));
}

bool CCommonLibCtx::HasNfsMappings() {
  std::lock_guard<std::recursive_mutex> guard(m_nfsLock);
  return !m_nfsPrefixes.empty();
}
