// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/util/guid.h"

namespace io {
class CCoutMultiplexor;
class io_dev_pool_t;
namespace message {
class CMessageDeserializationContext;
}
}  // namespace io
namespace crypto {
class CRuntimeKeyStore;
}
namespace security {
class IFilesAccessPermissions;
}

// A factory of readers and writers, registered under every type name it
// creates.
class IReaderWriterFactory {
 public:
  virtual ~IReaderWriterFactory() = default;
  // Appends the names of the reader/writer types this factory creates.
  virtual void GetTypeNames(std::vector<std::string>& names) const = 0;
};

// The process-wide runtime context: the shared services of the storage
// library that are not configuration (console output multiplexor, runtime
// key store, message deserialisation context, file-access check,
// connection pools, reader/writer factories, registered ids) and the path
// prefix tables with path resolution.
//
// The context lies below the libraries that own the key store (crypto), the
// message deserialisation context and the connection pools (io): it holds
// them without knowing their types, and those libraries install them at
// start-up (crypto::InstallRuntimeObjects, io::InstallRuntimeObjects).
//
// Locks, each guarding its own members: permissions (the check; checks of
// all threads are serialised), pools (pools map, registered ids;
// recursive), prefix (prefix table, resolved paths, restricted mode;
// recursive), NFS (NFS table; recursive). Path resolution takes the prefix
// lock and then the NFS lock; nothing takes them in the other order. The
// reader/writer factories map has no lock: registration must not overlap
// lookups.
class CCommonLibCtx {
 public:
  // Ids of the connection pools: 0 is the default pool; at most kMaxPoolId.
  static constexpr std::uint32_t kDefaultPoolId = 0;
  static constexpr std::uint32_t kMaxPoolId = 0x7FFFFFFE;

  // The one process-wide context, created on the first call.
  static std::shared_ptr<CCommonLibCtx> Instance();

  // Processes use Instance(); separate contexts serve tests.
  CCommonLibCtx();
  ~CCommonLibCtx();
  CCommonLibCtx(const CCommonLibCtx&) = delete;
  CCommonLibCtx& operator=(const CCommonLibCtx&) = delete;

  // The process's one multiplexor (io::GetProcessCoutMultiplexor).
  std::shared_ptr<io::CCoutMultiplexor> GetCoutMultiplexor() const { return m_coutMultiplexor; }
  // "The runtime key store is not installed." before crypto installed it.
  std::shared_ptr<crypto::CRuntimeKeyStore> GetRuntimeKeyStore() const;
  // "The message deserialization context is not installed." before io installed it.
  std::shared_ptr<io::message::CMessageDeserializationContext> GetMessageDeserializationContext() const;
  // Each installs its object unless one is installed already, and returns
  // the one the context then holds.
  std::shared_ptr<crypto::CRuntimeKeyStore> InstallRuntimeKeyStore(std::shared_ptr<crypto::CRuntimeKeyStore> store);
  std::shared_ptr<io::message::CMessageDeserializationContext> InstallMessageDeserializationContext(
      std::shared_ptr<io::message::CMessageDeserializationContext> context);

  // Hands the path to the installed check; its exception passes unchanged.
  void CheckFilesAccess(const std::wstring& path);
  // The UTF-8 path converted to wide text first.
  void CheckFilesAccess(const std::string& path);
  void SetFilesAccessPermissions(std::shared_ptr<security::IFilesAccessPermissions> permissions);

  // The pool under id 0 (kDefaultPoolId), held by the context itself, unless
  // one is installed already; returns the one the context then holds.
  std::shared_ptr<io::io_dev_pool_t> InstallDefaultConnectionsPool(std::shared_ptr<io::io_dev_pool_t> pool);
  // "Unable to find connections pool by id: %1." / "Connections pool [%1]
  // has already been destroyed." (id as signed decimal).
  std::shared_ptr<io::io_dev_pool_t> GetConnectionsPool(std::uint32_t id);
  // The smallest id from start up to kMaxPoolId without an entry.
  std::uint32_t FindFreePoolId(std::uint32_t startId);
  // The same from 1.
  std::uint32_t FindFreePoolId();
  bool IsPoolIdFree(std::uint32_t id);
  // Keeps a weak reference: the pool belongs to whoever created it.
  void SetConnectionsPool(std::uint32_t id, const std::shared_ptr<io::io_dev_pool_t>& pool);
  std::uint32_t RegisterConnectionsPool(std::uint32_t startId, const std::shared_ptr<io::io_dev_pool_t>& pool);
  // Calls the callback with id 0 (useDefault) or the first free id from
  // start, holding the pools lock, and returns its answer.
  bool WithFreePoolId(std::uint32_t startId, bool useDefault, const std::function<bool(std::uint32_t)>& callback);
  // Drops every entry; the pools live on while others hold them.
  void DestroyConnectionPools();

  void RegisterReaderWriterFactory(const std::shared_ptr<IReaderWriterFactory>& factory);
  // "There is no factory for the specified type of reader/writer: '%1'."
  std::shared_ptr<IReaderWriterFactory> GetReaderWriterFactory(const std::string& typeName) const;

  void AddRegisteredId(const util::guid_t& id);
  bool IsRegisteredId(const util::guid_t& id);

  // One way: restricted mode cannot be switched off.
  void EnableRestrictedMode();
  bool IsRestrictedModeEnabled();
  // Restricted mode is on and the calling thread is not marked unrestricted.
  bool IsRestrictedThread();
  void DisableNonPrefixPaths() { m_nonPrefixPathsDisabled = true; }
  bool AreNonPrefixPathsDisabled() const { return m_nonPrefixPathsDisabled; }

  // Path prefix tables. Prefixes match at the start of a path ignoring
  // letter case; the tables are visited in the byte order of their prefixes.
  void SetPathForPrefix(const std::string& prefix, const std::string& path);
  // The alias must start with "clouddisk://".
  void SetCloudVmAlias(const std::string& alias, const std::string& path);
  // Registers the folder under "dummy://" + a new GUID.
  void AddDummyPrefix(const std::wstring& path);
  // The same for as long as a holder of the path lives: a path held already
  // is not registered again, and its entry goes with its last holder. An
  // image holds its parent's path while the parent is open: one entry per
  // open, kept for ever, grew the table that every resolution walks.
  // Holders must not outlive the context.
  std::shared_ptr<void> HoldDummyPrefix(const std::wstring& path);
  void SetNfsPathForPrefix(const std::string& prefix, const std::string& nativePath);

  // Which NFS paths that no native mount maps the caller opens as they are,
  // by prefix; the caller's answer (the path factory's NFS rows that have a
  // maker). {} opens none.
  struct unmapped_nfs_t {
    bool nfs3;   // "nfs3://"
    bool nfs41;  // "nfs41://"
  };

  // The path through the prefix table and the NFS table. A restricted
  // thread may reach only paths below a registered target, paths this
  // resolution produced and memory file-system paths, never with "..".
  // The caller's answer goes on to MapNfsPath.
  std::string ResolvePath(const std::string& path, unmapped_nfs_t unmapped = {});
  std::wstring ResolvePath(const std::wstring& path, unmapped_nfs_t unmapped = {});
  bool IsPathAllowed(const std::string& path);
  // Whether any component of the path, split at "/" and "\", is "..".
  static bool HasParentSteps(const std::string& path);
  // Without a native mount an "nfs3://" path (an "nfs41://" one once the
  // table has entries) fails, unless the caller opens such paths as they
  // are: then it goes on unchanged to the caller's back-end.
  std::string MapNfsPath(const std::string& path, unmapped_nfs_t unmapped = {});
  std::wstring MapNfsPath(const std::wstring& path, unmapped_nfs_t unmapped = {});
  std::string MapNfsAbsolutePath(const std::string& path);
  std::wstring MapNfsAbsolutePath(const std::wstring& path);
  bool HasNfsMappings();

 private:
  bool IsRestrictedThreadLocked();

  std::mutex m_permissionsLock;
  std::map<std::string, std::shared_ptr<IReaderWriterFactory>> m_factories;
  std::recursive_mutex m_poolsLock;
  std::map<std::uint32_t, std::weak_ptr<io::io_dev_pool_t>> m_pools;
  std::shared_ptr<io::io_dev_pool_t> m_defaultPool;
  std::set<util::guid_t> m_registeredIds;
  std::shared_ptr<io::CCoutMultiplexor> m_coutMultiplexor;
  // Installed objects: under the installed-objects lock.
  mutable std::mutex m_installedLock;
  std::shared_ptr<crypto::CRuntimeKeyStore> m_keyStore;
  std::shared_ptr<io::message::CMessageDeserializationContext> m_messageContext;
  std::shared_ptr<security::IFilesAccessPermissions> m_permissions;
  std::recursive_mutex m_prefixLock;
  std::recursive_mutex m_nfsLock;
  std::map<std::string, std::string> m_prefixes;
  std::map<std::string, std::string> m_nfsPrefixes;
  // Target -> the holder of its dummy prefix (HoldDummyPrefix).
  std::map<std::string, std::weak_ptr<void>> m_heldDummyPrefixes;
  std::set<std::string> m_resolvedPaths;
  bool m_restrictedMode = false;
  std::atomic<bool> m_nonPrefixPathsDisabled{false};
  // What the platform adds (on Windows the impersonation context manager
  // and the security-context registry); created last, released first.
  std::shared_ptr<void> m_platformServices;
};

namespace logging {
namespace platform {
// The services the platform's runtime context owns, installed as the
// process's while the returned holder lives; cleared when it goes. Linux
// has none.
std::shared_ptr<void> CreateContextServices();
}  // namespace platform

// Whether the calling thread carries the unrestricted mark of its thread
// context; tests may replace the query.
using unrestricted_thread_query_t = bool (*)();
// Returns the previous query; a null query restores the default.
unrestricted_thread_query_t set_unrestricted_thread_query(unrestricted_thread_query_t query);
}  // namespace logging
