// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nfs/nfs_path.h"

// The one process-wide object of the NFS client and what it holds for every
// connection of the process: the registered share roots, the reconnect
// policy and the file-system information of each opened share root.
namespace nfs {

// The share roots that URL-form paths resolve against. Filled by whoever
// needs URL-form paths, before they are resolved.
class CNfsShareRegister {
 public:
  // A root of a share: host and mount, its path normally empty. A second
  // root of the same host and mount replaces the first.
  void Register(const std::shared_ptr<CNfsViPath>& root);
  // The registered root of the same host (case kept) whose mount components
  // lead the URL's server path the furthest, compared whole; the rest of the
  // server path appended, the URL's prefix type kept. None: "Share root
  // isn't registered. Url: [%1]".
  std::shared_ptr<CNfsViPath> FindShareRoot(const std::string& url) const;

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::shared_ptr<CNfsViPath>> m_roots;
};

// Retry limits shared by every reconnectable session, from the options at
// the moment the context was made.
class CNfsReconnectPolicy {
 public:
  CNfsReconnectPolicy();

  // Whether cycles beyond the second one may start (always, as made).
  bool IsUnlimited() const;
  // Whether a failed cycle is not followed by a cool-down (never, as made).
  bool IsCoolDownOff() const;
  std::uint32_t GetRetryCount() const;
  std::uint32_t GetMaxRetryTimeMs() const;
  std::uint32_t GetCoolDownMs() const;
  // The millisecond tick count a cool-down is measured with: the process's
  // (util::get_tick_ms), or the one a test set to see a cool-down without
  // waiting it out; an empty function sets the process's back.
  std::uint32_t GetTickMs() const;
  void SetTickSource(std::function<std::uint32_t()> source);

 private:
  mutable std::mutex m_lock;
  std::function<std::uint32_t()> m_tickSource;
  bool m_unlimited = true;
  bool m_noCoolDown = false;
  std::uint32_t m_retryCount;
  std::uint32_t m_maxRetryTimeMs;
  std::uint32_t m_coolDownMs;
};

// The preferred write and read sizes FSINFO gave for a share's root.
struct SNfsRootInfo {
  std::uint64_t wtpref = 0;
  std::uint64_t rtpref = 0;
};

// One record per share root, keyed by host and mount, so that two servers
// that export the same path stay apart. Records are overwritten, never removed.
class CNfsRootFsInfoCache {
 public:
  void SetRootInfo(const CNfsViPath& root, const SNfsRootInfo& info);
  // The record of the path's share root; none: "Root info is not
  // initialized. Root: [%1]" with the path's description.
  SNfsRootInfo GetRootInfo(const CNfsViPath& path) const;

  static std::string MakeKey(const CNfsViPath& path);

 private:
  mutable std::mutex m_lock;
  std::unordered_map<std::string, SNfsRootInfo> m_records;
};

class CNfsDir;

// The opened root directory of each share, keyed by host and mount, so that
// every user of a share shares one mount and its session.
class CNfsRootCache {
 public:
  // The root of the share that holds the path, opened (mounted) on first use
  // with the cache's lock held, so concurrent first users wait for one mount.
  // A failed opening leaves the cache as it was. Defined beside CNfsDir.
  std::shared_ptr<CNfsDir> GetOrOpenRoot(const CNfsViPath& path);
  // Puts an opened root in place of the share's, for whoever has one already.
  void PutRoot(const CNfsViPath& path, std::shared_ptr<CNfsDir> root);

 private:
  std::mutex m_lock;
  std::unordered_map<std::string, std::shared_ptr<CNfsDir>> m_roots;
};

// Opened directories by CNfsViPath::ToString, least recently used evicted
// beyond the capacity. The callers hold GetLock() around every call,
// Get included, since it reorders the entries.
class CNfsDirCache {
 public:
  explicit CNfsDirCache(std::size_t capacity) : m_capacity(capacity) {}

  std::mutex& GetLock() { return m_lock; }
  // Counts as a use.
  bool Get(const std::string& key, std::shared_ptr<CNfsDir>& dir);
  // A key put again leaves one entry, the newest, in front. With a capacity
  // of 0 nothing stays.
  void Put(const std::string& key, const std::shared_ptr<CNfsDir>& dir);
  void Remove(const std::string& key);
  void Clear();
  std::size_t Size() const { return m_entries.size(); }

 private:
  using entry_t = std::pair<std::string, std::shared_ptr<CNfsDir>>;

  std::mutex m_lock;
  std::size_t m_capacity;
  std::list<entry_t> m_entries;  // most recently used first
  std::unordered_map<std::string, std::list<entry_t>::iterator> m_index;
};

class CNfsLibCtx {
 public:
  CNfsLibCtx();
  // Made on the first call through the singleton manager; its failures
  // carry "Failed to get singleton. Type: [%1]".
  static std::shared_ptr<CNfsLibCtx> Instance();

  bool IsSessionCacheEnabled() const { return m_sessionCacheEnabled; }
  const std::shared_ptr<CNfsShareRegister>& GetShareRegister() const { return m_shareRegister; }
  const std::shared_ptr<CNfsReconnectPolicy>& GetReconnectPolicy() const { return m_reconnectPolicy; }
  const std::shared_ptr<CNfsRootFsInfoCache>& GetRootFsInfoCache() const { return m_rootFsInfoCache; }
  const std::shared_ptr<CNfsRootCache>& GetRootCache() const { return m_rootCache; }
  // Its capacity is NfsDirCacheSize when the context was made.
  const std::shared_ptr<CNfsDirCache>& GetDirCache() const { return m_dirCache; }

 private:
  bool m_sessionCacheEnabled;
  std::shared_ptr<CNfsShareRegister> m_shareRegister;
  std::shared_ptr<CNfsReconnectPolicy> m_reconnectPolicy;
  std::shared_ptr<CNfsRootFsInfoCache> m_rootFsInfoCache;
  std::shared_ptr<CNfsRootCache> m_rootCache;
  std::shared_ptr<CNfsDirCache> m_dirCache;
};

}  // namespace nfs
