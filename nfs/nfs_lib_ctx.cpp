// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/nfs_lib_ctx.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/process.h"
#include "core/util/singleton_manager.h"
#include "nfs/nfs_options.h"

namespace nfs {
namespace {

// Holds the state the NFS client shares across the process: registered share roots, reconnect
// settings, file-system facts per root and a cache of directories. CNfsLibCtx creates these parts
// once, from the options in force at that moment, and Instance hands out the one context. Roots
// must be registered before FindShareRoot can resolve a URL, and SetRootInfo must come before
// GetRootInfo; otherwise both lookups throw. The register, the policy and the root info each guard
// their data with their own mutex, while the directory cache methods take no lock.
std::uint32_t SecondsToMs(std::uint32_t seconds) {
  // Multiplies in 64 bits and caps the result instead of wrapping: 4294967 s gives 4294967000 ms,
  // but 4294968 s gives 4294967295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(seconds) * 1000, 0xFFFFFFFFu));
}

}  // namespace

void CNfsShareRegister::Register(const std::shared_ptr<CNfsViPath>& root) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Registering the same host and mount text again replaces the earlier root.
  m_roots[root->GetHost() + ":" + root->GetMount()] = root;
}

// Picks the root on the URL's host whose mount is the longest leading part of the server path.
// With /export and /export/data registered, /export/data/x resolves to /export/data with the rest
// /x.
std::shared_ptr<CNfsViPath> CNfsShareRegister::FindShareRoot(const std::string& url) const {
  const std::shared_ptr<CNfsViPath> share = ParseNfsShareUrl(url);
  const std::vector<std::string> wanted = SplitNfsPathComponents(share->GetMount());
  std::shared_ptr<CNfsViPath> best;
  std::size_t bestCount = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [key, root] : m_roots) {
      if (root->GetHost() != share->GetHost()) continue;
      const std::vector<std::string> mount = SplitNfsPathComponents(root->GetMount());
      // Compares whole components, so /exp does not match /export. The size test comes first
      // because std::equal would otherwise read past the end of wanted.
      if (mount.size() > wanted.size() || !std::equal(mount.begin(), mount.end(), wanted.begin())) continue;
      // Testing for no match yet lets a mount without components win, whose count of 0 is not
      // above bestCount. On a tie the root met first stays.
      if (!best || mount.size() > bestCount) {
        best = root;
        bestCount = mount.size();
      }
    }
  }
  if (!best) throw exc::runtime_exc_t("Share root isn't registered. Url: [%1]", url);
  // The mount text of the match may be written otherwise than the URL's
  // (doubled or back slashes): cut no further than the server path goes.
  const std::string& serverPath = share->GetMount();
  const std::string rest = serverPath.substr(std::min(best->GetMount().size(), serverPath.size()));
  const auto resolved = best->Append(rest);
  // The root supplies host and mount, but the prefix type follows the URL that was asked for.
  return std::make_shared<CNfsViPath>(resolved->GetHost(), resolved->GetMount(), resolved->GetPath(),
                                      share->GetPrefixType());
}

CNfsReconnectPolicy::CNfsReconnectPolicy() {
  // The values are copied, so later changes to the options do not reach an existing policy.
  const SNfsOptions& options = GetNfsOptions();
  m_retryCount = options.NfsConnectRetryCount;
  m_maxRetryTimeMs = SecondsToMs(options.NfsConnectRetryMaxTimeoutSec);
  m_coolDownMs = SecondsToMs(options.NfsConnectRetryCooldownTimeoutSec);
}

bool CNfsReconnectPolicy::IsUnlimited() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_unlimited;
}

bool CNfsReconnectPolicy::IsCoolDownOff() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_noCoolDown;
}

std::uint32_t CNfsReconnectPolicy::GetRetryCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_retryCount;
}

std::uint32_t CNfsReconnectPolicy::GetMaxRetryTimeMs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_maxRetryTimeMs;
}

std::uint32_t CNfsReconnectPolicy::GetCoolDownMs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_coolDownMs;
}

std::uint32_t CNfsReconnectPolicy::GetTickMs() const {
  std::function<std::uint32_t()> source;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The source is copied under the lock and called after its release, so it may call back into
    // this policy without deadlock.
    source = m_tickSource;
  }
  return source ? source() : util::get_tick_ms();
}

void CNfsReconnectPolicy::SetTickSource(std::function<std::uint32_t()> source) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tickSource = std::move(source);
}

// The path below the mount is not part of the key, so every path of a share finds the record set
// for its root.
std::string CNfsRootFsInfoCache::MakeKey(const CNfsViPath& path) { return path.GetHost() + ":" + path.GetMount(); }

void CNfsRootFsInfoCache::SetRootInfo(const CNfsViPath& root, const SNfsRootInfo& info) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_records[MakeKey(root)] = info;
}

SNfsRootInfo CNfsRootFsInfoCache::GetRootInfo(const CNfsViPath& path) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_records.find(MakeKey(path));
  if (found == m_records.end())
    throw exc::runtime_exc_t("Root info is not initialized. Root: [%1]", path.GetDescription());
  return found->second;
}

CNfsLibCtx::CNfsLibCtx()
    : m_sessionCacheEnabled(GetNfsOptions().NfsSessionCacheEnabled),
      m_shareRegister(std::make_shared<CNfsShareRegister>()),
      m_reconnectPolicy(std::make_shared<CNfsReconnectPolicy>()),
      m_rootFsInfoCache(std::make_shared<CNfsRootFsInfoCache>()),
      m_rootCache(std::make_shared<CNfsRootCache>()),
      m_dirCache(std::make_shared<CNfsDirCache>(GetNfsOptions().NfsDirCacheSize)) {}

bool CNfsDirCache::Get(const std::string& key, std::shared_ptr<CNfsDir>& dir) {
  // The list runs from most to least recently used, and the index maps a key to its list node.
  // Even a lookup reorders the list, so callers must keep concurrent calls apart.
  const auto found = m_index.find(key);
  if (found == m_index.end()) return false;
  // Splicing moves the node without invalidating iterators, so the index entry stays correct.
  m_entries.splice(m_entries.begin(), m_entries, found->second);
  dir = found->second->second;
  return true;
}

void CNfsDirCache::Put(const std::string& key, const std::shared_ptr<CNfsDir>& dir) {
  m_entries.emplace_front(key, dir);
  const auto [found, added] = m_index.try_emplace(key, m_entries.begin());
  // For a known key try_emplace leaves the old iterator in place, which is used to drop the old
  // node before the index points to the new one.
  if (!added) {
    m_entries.erase(found->second);
    found->second = m_entries.begin();
  }
  // Evicts from the least recently used end. With capacity 2, after Put A, Put B, Get A and Put C,
  // B goes. With capacity 0 the new entry is dropped at once.
  while (m_entries.size() > m_capacity) {
    // The index entry goes first, since its key is read from the node that is popped next.
    m_index.erase(m_entries.back().first);
    m_entries.pop_back();
  }
}

void CNfsDirCache::Remove(const std::string& key) {
  const auto found = m_index.find(key);
  if (found == m_index.end()) return;
  // The list node is erased first because the index entry holds the iterator to it.
  m_entries.erase(found->second);
  m_index.erase(found);
}

void CNfsDirCache::Clear() {
  m_index.clear();
  m_entries.clear();
}

std::shared_ptr<CNfsLibCtx> CNfsLibCtx::Instance() { return util::CSingletonManager::GetSingleton<CNfsLibCtx>(); }

}  // namespace nfs
