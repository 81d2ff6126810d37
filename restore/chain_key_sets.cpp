// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/chain_key_sets.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/thread.h"
#include "core/util/secure_zero.h"
#include "core/util/text_conv.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/backup_chain.h"
#include "restore/host_file_facts.h"
#include "restore/storages_ahead.h"

namespace restore {

namespace {

// The first storage key set a password unlocked among the chain key sets still held: each holder's
// first one, in the order they were unlocked. A holder's entry goes with it, and the next one's
// takes its place, so a chain still read keeps a storage key set of its own.
struct current_storage_keyset_t {
  struct entry_t {
    const CChainKeySets* owner;
    std::shared_ptr<crypto::CKeySetId> id;
  };
  std::mutex lock;
  std::vector<entry_t> entries;
};

current_storage_keyset_t& CurrentStorageKeySet() {
  static current_storage_keyset_t current;
  return current;
}

// The key sets of a role unlocked through the masters already in the store, then leased; what was
// leased is appended to the list when one is given.
void UnlockThroughStore(const crypto::CKeySetCollection& keySets, std::uint32_t role, CChainKeySets& into,
                        crypto::CKeySetCollection* leased) {
  const auto unlocked = alglib::crypter::RecoverKeySets(keySets.SelectByRole(role));
  into.Lease(*unlocked);
  if (leased) leased->Append(*unlocked);
}

// Callers add lines to the exception they catch, in place: each gets a copy, so that every later
// one still gets the failure as it was.
[[noreturn]] void ThrowCopyOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const exc::exc_base_t& e) {
    e.clone()->rethrow();
  }
  // Unreached: the failure is thrown above, as a copy or, when foreign, as it is.
  std::terminate();
}

// Text that held a password: its whole buffer zeroed before it goes.
void Wipe(std::string& text) {
  if (text.capacity() != 0) util::secure_zero(text.data(), text.capacity());
  text.clear();
}

void Wipe(std::wstring& text) {
  if (text.capacity() != 0) util::secure_zero(text.data(), text.capacity() * sizeof(wchar_t));
  text.clear();
}

}  // namespace

// A password kept for the chain files unlocked on demand or ahead, shared by all of them, wiped
// when the last goes.
class kept_password_t {
 public:
  explicit kept_password_t(const std::string& text) : m_text(text) {}
  ~kept_password_t() { Wipe(m_text); }
  kept_password_t(const kept_password_t&) = delete;
  kept_password_t& operator=(const kept_password_t&) = delete;
  const std::string& Get() const { return m_text; }

 private:
  std::string m_text;
};

namespace {

using hostfacts::file_identity_t;

// Empty for a storage that is no local file, or that cannot be looked at.
std::optional<file_identity_t> IdentityOf(const stglib::CStgPath& storage) {
  if (!storage.IsHostFs()) return std::nullopt;
  return hostfacts::IdentityOf(storage.GetPath());
}

}  // namespace

// Files of the chain whose key sets wait for the first read from them, each with the password to
// unlock them and the file the load saw there (the password was given for that file, not for one
// written there since). Build threads ask it at once.
class CChainKeySets::deferred_t {
 public:
  struct entry_t {
    std::shared_ptr<const kept_password_t> password;
    std::optional<file_identity_t> identity;
  };

  void Defer(const stglib::CStgPath& storage, entry_t entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_byStorage[storage].push_back(std::move(entry));
  }
  bool Holds(const stglib::CStgPath& storage) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_byStorage.count(storage) != 0;
  }
  // The storage's entries, taken out: each is unlocked once.
  std::vector<entry_t> Take(const stglib::CStgPath& storage) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_byStorage.find(storage);
    if (found == m_byStorage.end()) return {};
    std::vector<entry_t> entries = std::move(found->second);
    m_byStorage.erase(found);
    return entries;
  }

 private:
  std::mutex m_lock;
  std::map<stglib::CStgPath, std::vector<entry_t>> m_byStorage;
};

// The locked key sets of each file the load read, so that a restore point build need not read
// every file's key-set vault a second time; each with the file they were read from, as a file
// rewritten since may hold other key sets. The load's readers and the build threads ask it at
// once.
class CChainKeySets::retrieved_t {
 public:
  void Keep(const stglib::CStgPath& storage, std::shared_ptr<const crypto::CKeySetCollection> keySets,
            const file_identity_t& identity) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_byStorage[storage] = {std::move(keySets), identity};
  }
  std::shared_ptr<const crypto::CKeySetCollection> Find(const stglib::CStgPath& storage) {
    // Looked at before the lock: a stat must not hold up other threads' look-ups.
    const std::optional<file_identity_t> now = IdentityOf(storage);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_byStorage.find(storage);
    if (found == m_byStorage.end()) return nullptr;
    // Rewritten or replaced since the load read it: its key sets may differ.
    if (!now || *now != found->second.identity) {
      m_byStorage.erase(found);
      return nullptr;
    }
    return found->second.keySets;
  }

 private:
  struct entry_t {
    std::shared_ptr<const crypto::CKeySetCollection> keySets;
    file_identity_t identity;
  };

  std::mutex m_lock;
  std::map<stglib::CStgPath, entry_t> m_byStorage;
};

namespace {

// The storage key sets of a file unlocked with the password: the slow step, a key derivation for
// each password salt, which touches neither the runtime key store nor any chain's key sets.
std::shared_ptr<crypto::CKeySetCollection> UnlockStorageRole(const crypto::CKeySetCollection& keySets,
                                                             const std::string& password) {
  std::wstring widePassword = util::utf8_to_wstr(password);
  std::shared_ptr<crypto::CKeySetCollection> storageKeySets;
  try {
    storageKeySets =
        alglib::crypter::RecoverKeySetsWithPassword(keySets.SelectByRole(crypto::enStorageRole), widePassword);
  } catch (...) {
    Wipe(widePassword);
    throw;
  }
  Wipe(widePassword);
  return storageKeySets;
}

// UnlockStorageRole for each of several files, their password keys derived side by side first;
// each file's result or failure, as that call gives it.
void UnlockStorageRoles(const std::vector<std::shared_ptr<const crypto::CKeySetCollection>>& keySets,
                        const std::string& password, std::vector<std::shared_ptr<crypto::CKeySetCollection>>& unlocked,
                        std::vector<std::exception_ptr>& failures) {
  std::wstring widePassword;
  try {
    widePassword = util::utf8_to_wstr(password);
    std::shared_ptr<void> prepared;
    if (keySets.size() > 1) {
      std::vector<crypto::keyset_collection_ptr_t> storageRoles;
      try {
        for (const auto& fileKeySets : keySets)
          storageRoles.push_back(fileKeySets->SelectByRole(crypto::enStorageRole));
        prepared = alglib::crypter::PrepareUserKeys(storageRoles, widePassword);
      } catch (...) {
        // Each file derives its own keys then, and reports what fails.
      }
    }
    for (std::size_t i = 0; i < keySets.size(); ++i) {
      try {
        unlocked[i] =
            alglib::crypter::RecoverKeySetsWithPassword(keySets[i]->SelectByRole(crypto::enStorageRole), widePassword);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  } catch (...) {
    for (std::exception_ptr& failure : failures)
      if (!failure) failure = std::current_exception();
  }
  Wipe(widePassword);
}

// Leases a file's unlocked storage key sets, then unlocks and leases its meta and session key sets
// through them; with a list, every key set leased is appended to it.
void LeaseUnlocked(const crypto::CKeySetCollection& keySets, const crypto::CKeySetCollection& storageKeySets,
                   CChainKeySets& into, crypto::CKeySetCollection* leased = nullptr) {
  into.Lease(storageKeySets);
  if (!storageKeySets.IsEmpty()) {
    current_storage_keyset_t& current = CurrentStorageKeySet();
    std::lock_guard<std::mutex> guard(current.lock);
    const auto owned = [&](const current_storage_keyset_t::entry_t& entry) { return entry.owner == &into; };
    if (std::none_of(current.entries.begin(), current.entries.end(), owned))
      current.entries.push_back({&into, storageKeySets.GetList().front()->GetId()});
  }
  // Meta and session key sets are locked by the storage key sets, which must be stored first.
  if (leased) leased->Append(storageKeySets);
  UnlockThroughStore(keySets, crypto::enMetaRole, into, leased);
  UnlockThroughStore(keySets, crypto::enSessionRole, into, leased);
}

void UnlockInto(const crypto::CKeySetCollection& keySets, const std::string& password, CChainKeySets& into) {
  LeaseUnlocked(keySets, *UnlockStorageRole(keySets, password), into);
}

// Retrieves the file's key sets and keeps them for the chain's FindRetrievedKeySets. Key sets of a
// file that changed while they were read, or whose file cannot be told apart from a later one, are
// not kept: a restore point build reads them again.
std::shared_ptr<crypto::CKeySetCollection> RetrieveKeySetsOf(const stglib::CStgPath& storage) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  auto keySets = std::make_shared<crypto::CKeySetCollection>();
  // Legacy and unencrypted formats keep no key sets: asking such a storage for them would fail and
  // refuse every restore with a password from those backups.
  try {
    stglib::RetrieveKeySetsIfKeyed(throttling, storage, keySets->GetList());
  } catch (const stglib::tstg::CTStgNotInitExc& e) {
    // A chain's older file of that kind is left out by chain discovery: this is the requested one.
    RethrowUnwrittenStorage(storage.GetPath(), e);
  }
  return keySets;
}

std::shared_ptr<const crypto::CKeySetCollection> RetrieveAndKeep(const stglib::CStgPath& storage,
                                                                 CChainKeySets::retrieved_t& kept) {
  const std::optional<file_identity_t> before = IdentityOf(storage);
  const std::shared_ptr<const crypto::CKeySetCollection> keySets = RetrieveKeySetsOf(storage);
  const std::optional<file_identity_t> after = IdentityOf(storage);
  if (before && after && *before == *after) kept.Keep(storage, keySets, *after);
  return keySets;
}

// A file whose metadata is encrypted is read a bank at a time, each whole, when the chain's
// storages open one after the other; asked for while the key sets are read, the banks of every
// file come in side by side. Bounded so that a long chain's metadata does not flood the cache.
constexpr std::uint64_t kMetaHintPerFile = 32ull << 20;
constexpr std::uint64_t kMetaHintPerLoad = 256ull << 20;

// Reading a file's key sets opens it twice: for a handful of files that is no time worth threads.
constexpr std::size_t kFilesReadAlone = 4;
constexpr std::size_t kVaultReadersAhead = 2;

bool HoldsMetaKeySet(const crypto::CKeySetCollection& keySets) {
  return std::any_of(keySets.GetList().begin(), keySets.GetList().end(),
                     [](const auto& keySet) { return keySet && keySet->GetRole() == crypto::enMetaRole; });
}

// The bytes asked for; a file that cannot be asked is read when it opens, as without the hint.
std::uint64_t HintMetadataOf(const stglib::CStgPath& storage, std::uint64_t budget) {
  try {
    return stglib::HintStorageMetadataRead(std::make_shared<io::CRepositoryThrottlingCtx>(), storage, budget);
  } catch (const std::exception&) {
    return 0;
  }
}

void RetrieveAndUnlock(const std::string& path, const std::string& password, CChainKeySets& into,
                       CChainKeySets::retrieved_t& kept) {
  UnlockInto(*RetrieveAndKeep(stglib::CStgPath(path), kept), password, into);
}

std::size_t UsableProcessors() { return hostfacts::UsableProcessors(); }

// The order in which a restore needs its files' keys: the first (requested) file, the full backup
// (most blocks of a restore come from it), then the others in chain order.
std::vector<std::size_t> UnlockOrder(std::size_t files) {
  std::vector<std::size_t> order;
  if (files == 0) return order;
  order.push_back(0);
  if (files > 1) order.push_back(files - 1);
  for (std::size_t i = 1; i + 1 < files; ++i) order.push_back(i);
  return order;
}

std::atomic<unlock_observer_t>& UnlockObserver() {
  static std::atomic<unlock_observer_t> observer{nullptr};
  return observer;
}

std::atomic<await_observer_t>& AwaitObserver() {
  static std::atomic<await_observer_t> observer{nullptr};
  return observer;
}

// Roles whose key sets a file's lease puts into the store.
bool IsLeasedRole(std::uint32_t role) {
  return role == crypto::enStorageRole || role == crypto::enMetaRole || role == crypto::enSessionRole;
}

// The chain's key sets read on the calling thread, one file after the other, and the files'
// storage key sets unlocked by a few workers in groups as they are read, the password keys of a
// group derived side by side; the workers may go on after the reads, while the caller opens and
// restores the chain. Files are read and unlocked in UnlockOrder. They are leased into their chain
// key sets by whoever waits for them: in chain order, or one file ahead of its turn when a block
// needs its key sets (LeaseAhead); the first file is always leased first, so the chain's current
// storage key set stays its own. A storage opened for its key sets may hold much of its metadata:
// reading them before the chain's storages open keeps the memory of the load that of one storage.
// Files after the first failure in chain order are neither read nor unlocked; every file before it
// is, and that failure is the one every later lease throws.
}  // namespace

class CChainKeySets::pending_t {
 public:
  pending_t(std::vector<std::string> paths, const std::string& password, CChainKeySets& into)
      : m_paths(std::move(paths)),
        m_order(UnlockOrder(m_paths.size())),
        m_password(std::make_shared<const kept_password_t>(password)),
        m_files(m_paths.size()),
        m_firstFailure(m_paths.size()),
        m_kept(*into.m_retrieved),
        m_into(&into) {
    for (const std::string& path : m_paths) m_storages.emplace_back(path);
  }
  pending_t(const pending_t&) = delete;
  pending_t& operator=(const pending_t&) = delete;
  ~pending_t() { Stop(); }

  // Reads every file's key sets, one after the other; the workers unlock them meanwhile and may
  // still be at it on return.
  void Start() {
    // One file: nothing to overlap, the waiting thread unlocks it.
    const std::size_t workers = m_paths.size() < 2 ? 0 : std::min(m_paths.size(), UsableProcessors());
    std::size_t started = 0;
    try {
      for (; started < workers; ++started)
        m_threads.push_back(std::make_shared<synch::thread_t>(&pending_t::Work, this, "Key set unlock"));
    } catch (...) {
      // Fewer workers; with none, the waiting thread unlocks.
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_workers = started;
    }
    Retrieve();
    IndexHolders();
  }

  bool ReadFailed() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_firstFailure < m_files.size() && !m_files[m_firstFailure].keySets;
  }

  bool Holds(const stglib::CStgPath& storage, std::size_t& index) const {
    const auto found = std::find(m_storages.begin(), m_storages.end(), storage);
    if (found == m_storages.end()) return false;
    index = static_cast<std::size_t>(found - m_storages.begin());
    return true;
  }

  // Leases every file up to the given one, in chain order, once each has been unlocked; the first
  // failure in chain order is thrown, now and on every later call.
  void LeaseThrough(std::size_t last) {
    std::lock_guard<std::mutex> leasing(m_leaseLock);
    if (m_leaseFailure) ThrowCopyOf(m_leaseFailure);
    if (!m_into) return;
    for (; m_leasedFiles <= last && m_leasedFiles < m_files.size(); ++m_leasedFiles) {
      file_t& file = m_files[m_leasedFiles];
      if (file.leased) continue;
      WaitFor(m_leasedFiles);
      try {
        if (file.failure) std::rethrow_exception(file.failure);
        Lease(file);
      } catch (...) {
        m_leaseFailure = std::current_exception();
      }
      if (m_leaseFailure) ThrowCopyOf(m_leaseFailure);
    }
    if (m_leasedFiles == m_files.size()) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_password.reset();
    }
  }

  void LeaseAll() {
    if (!m_files.empty()) LeaseThrough(m_files.size() - 1);
  }

  // Leases the file ahead of its turn once it has been unlocked. When it, or a file before it,
  // failed, the files before it are leased in chain order and the first failure in chain order is
  // thrown, as LeaseThrough throws it.
  void LeaseAhead(std::size_t index) {
    {
      std::lock_guard<std::mutex> leasing(m_leaseLock);
      if (m_leaseFailure) ThrowCopyOf(m_leaseFailure);
      if (!m_into) return;
      file_t& file = m_files[index];
      if (file.leased) return;
      WaitFor(index);
      // Without unlocked key sets and without a failure of its own, a file before it failed.
      if (!file.failure && file.storageKeySets) {
        try {
          Lease(file);
          return;
        } catch (...) {
          // Thrown in chain order below, unless a file before it failed.
          file.failure = std::current_exception();
        }
      }
    }
    LeaseThrough(index);
  }

  // Leases ahead the first file in chain order that holds the key set, unless a file holding it
  // has been leased; a key set no file of the chain holds needs nothing.
  void LeaseHolderOf(const crypto::CKeySetId& id) {
    const auto found = m_holders.find(id);
    if (found == m_holders.end()) return;
    {
      std::lock_guard<std::mutex> leasing(m_leaseLock);
      for (const std::size_t i : found->second)
        if (m_files[i].leased) return;
    }
    LeaseAhead(found->second.front());
  }

  // For each key set a file not leased yet holds and the list lacks, a copy without keys that
  // gains the file's keys when the file is leased, appended to the list.
  void AppendStandIns(crypto::CKeySetCollection& list) {
    std::lock_guard<std::mutex> leasing(m_leaseLock);
    if (!m_into) return;
    for (const auto& [id, holders] : m_holders) {
      const auto leased = [this](std::size_t i) { return m_files[i].leased; };
      if (std::any_of(holders.begin(), holders.end(), leased) || list.FindById(id)) continue;
      const crypto::keyset_ptr_t locked = m_files[holders.front()].keySets->FindById(id);
      if (!locked) continue;
      crypto::keyset_ptr_t standIn = locked->CloneWithoutSecrets();
      m_standIns[id].push_back(standIn);
      list.PushBack(std::move(standIn));
    }
  }

  // Nothing is leased after this, and the workers are gone.
  void Stop() {
    {
      std::lock_guard<std::mutex> leasing(m_leaseLock);
      m_into = nullptr;
      m_standIns.clear();
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_threads.clear();  // joins
  }

 private:
  struct file_t {
    std::shared_ptr<const crypto::CKeySetCollection> keySets;
    std::shared_ptr<crypto::CKeySetCollection> storageKeySets;
    std::exception_ptr failure;
    bool settled = false;
    // Under the lease lock.
    bool leased = false;
  };

  // Under the lease lock, the file unlocked: leases it and gives its keys to the stand-ins waiting
  // for them.
  void Lease(file_t& file) {
    crypto::CKeySetCollection leased;
    LeaseUnlocked(*file.keySets, *file.storageKeySets, *m_into, &leased);
    file.leased = true;
    file.storageKeySets.reset();
    for (const crypto::keyset_ptr_t& keySet : leased.GetList()) {
      const auto found = m_standIns.find(*keySet->GetId());
      if (found == m_standIns.end()) continue;
      // The same key objects as the store's: wiped with them when the last lease goes.
      const crypto::key_list_t keys = keySet->GetKeys();
      for (const crypto::keyset_ptr_t& standIn : found->second) standIn->SetKeys(keys);
      m_standIns.erase(found);
    }
  }

  void Retrieve() {
    // A long chain's key sets are read a few files at a time, each file's vault on its own, and
    // taken here in unlocking order.
    std::vector<stglib::CStgPath> inOrder;
    for (const std::size_t i : m_order) inOrder.push_back(m_storages[i]);
    const std::size_t readers = m_order.size() < kFilesReadAlone ? 0 : kVaultReadersAhead;
    CInOrderAhead<std::shared_ptr<const crypto::CKeySetCollection>> reads(
        std::move(inOrder), [this](const stglib::CStgPath& storage) { return RetrieveAndKeep(storage, m_kept); },
        readers, 2 * kVaultReadersAhead, "Key set read ahead");
    for (std::size_t p = 0; p < m_order.size(); ++p) {
      const std::size_t i = m_order[p];
      bool afterFailure = false;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        afterFailure = i > m_firstFailure;
      }
      std::shared_ptr<const crypto::CKeySetCollection> keySets;
      std::exception_ptr failure;
      if (!afterFailure) {
        try {
          keySets = reads.Take(p);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (keySets && m_metaHinted < kMetaHintPerLoad && HoldsMetaKeySet(*keySets))
        m_metaHinted += HintMetadataOf(m_storages[i], std::min(kMetaHintPerFile, kMetaHintPerLoad - m_metaHinted));
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_files[i].keySets = std::move(keySets);
        if (failure) {
          m_files[i].failure = failure;
          m_files[i].settled = true;
          m_firstFailure = std::min(m_firstFailure, i);
        }
        m_retrieved = p + 1;
      }
      m_changed.notify_all();
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_retrievalDone = true;
    }
    m_changed.notify_all();
  }

  // Once every file has been read, before other threads see the load.
  void IndexHolders() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      if (!m_files[i].keySets) continue;
      for (const crypto::keyset_ptr_t& keySet : m_files[i].keySets->GetList()) {
        if (!IsLeasedRole(keySet->GetRole())) continue;
        std::vector<std::size_t>& holders = m_holders[*keySet->GetId()];
        if (holders.empty() || holders.back() != i) holders.push_back(i);
      }
    }
  }

  // Unlocks the next files read and not yet taken, a share of them for each worker, their password
  // keys derived side by side; false when there is none to take now.
  bool UnlockNext(std::unique_lock<std::mutex>& lock) {
    if (m_next >= m_retrieved) return false;
    const std::size_t first = m_next;
    const std::size_t waiting = m_retrieved - first;
    // The waiting thread alone unlocks when no worker could be started; while the files are read,
    // the next group goes to the next worker.
    const std::size_t takers = m_workers == 0 || m_workers > m_files.size() || !m_retrievalDone ? 1 : m_workers;
    // A group of keys side by side takes about as long as one key alone: spreading fewer files over
    // more workers gains nothing.
    const std::size_t share =
        std::clamp<std::size_t>((waiting + takers - 1) / takers, kFilesPerGroup, kMostFilesAtOnce);
    const std::size_t end = first + std::max<std::size_t>(1, std::min(share, waiting));
    m_next = end;
    std::vector<std::size_t> taken;
    std::vector<std::shared_ptr<const crypto::CKeySetCollection>> keySets;
    for (std::size_t p = first; p < end; ++p) {
      const std::size_t i = m_order[p];
      file_t& file = m_files[i];
      // Read failures are settled already.
      if (file.settled) continue;
      if (i > m_firstFailure) {
        // Never unlocked: a file before it failed, and that failure is the load's.
        file.settled = true;
        continue;
      }
      taken.push_back(i);
      keySets.push_back(file.keySets);
    }
    if (!taken.empty()) {
      const std::shared_ptr<const kept_password_t> password = m_password;
      lock.unlock();
      std::vector<std::shared_ptr<crypto::CKeySetCollection>> unlocked(keySets.size());
      std::vector<std::exception_ptr> failures(keySets.size());
      UnlockStorageRoles(keySets, password->Get(), unlocked, failures);
      const unlock_observer_t observer = UnlockObserver().load();
      if (observer == nullptr) lock.lock();
      // Each file settles on its own, so that one held by the observer holds up no other.
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if (observer != nullptr) {
          observer(m_paths[taken[k]]);
          lock.lock();
        }
        file_t& file = m_files[taken[k]];
        file.storageKeySets = std::move(unlocked[k]);
        file.failure = failures[k];
        file.settled = true;
        if (file.failure) m_firstFailure = std::min(m_firstFailure, taken[k]);
        if (observer != nullptr && k + 1 < taken.size()) {
          lock.unlock();
          m_changed.notify_all();
        }
      }
    }
    m_changed.notify_all();
    return true;
  }

  static void Work(void* self) {
    auto& work = *static_cast<pending_t*>(self);
    std::unique_lock<std::mutex> lock(work.m_lock);
    for (;;) {
      // While the files are read nobody waits for a lease (the reader is the caller), so a worker
      // waits for a group that fills the lanes.
      work.m_changed.wait(lock, [&] {
        return work.m_stopping || work.m_retrieved - work.m_next >= kFilesPerGroup || work.m_retrievalDone;
      });
      if (work.m_stopping) return;
      if (!work.UnlockNext(lock) && work.m_retrievalDone) return;
    }
  }

  // Until the file is unlocked or has failed; the waiting thread unlocks files itself when no
  // worker could be started.
  void WaitFor(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_files[i].settled) {
      // A test holding this file's unlocking back learns that someone now waits for it.
      if (const await_observer_t observer = AwaitObserver().load()) {
        lock.unlock();
        observer(m_paths[i]);
        lock.lock();
      }
    }
    while (!m_files[i].settled) {
      if (m_workers == 0 && UnlockNext(lock)) continue;
      m_changed.wait(lock);
    }
  }

  // Three 20-byte blocks per key: five keys fill sixteen lanes, sixteen keys three times over.
  static constexpr std::size_t kFilesPerGroup = 5;
  static constexpr std::size_t kMostFilesAtOnce = 16;

  const std::vector<std::string> m_paths;
  // Chain indices in the order the files are read and unlocked.
  const std::vector<std::size_t> m_order;
  std::vector<stglib::CStgPath> m_storages;
  // Bytes of metadata asked to be read ahead; Retrieve's only.
  std::uint64_t m_metaHinted = 0;
  // Until every file has been leased.
  std::shared_ptr<const kept_password_t> m_password;
  std::vector<file_t> m_files;
  // The files holding each key set a lease puts into the store, in chain order; made before other
  // threads see the load and never changed after.
  std::map<crypto::CKeySetId, std::vector<std::size_t>, crypto::keyset_id_less_t> m_holders;
  // Guards the counters and the files' fields.
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Counted in m_order.
  std::size_t m_retrieved = 0;
  std::size_t m_next = 0;
  // A chain index.
  std::size_t m_firstFailure;
  bool m_retrievalDone = false;
  bool m_stopping = false;
  // Workers started; until Start has made them, waiting threads leave the unlocking to them.
  std::size_t m_workers = std::numeric_limits<std::size_t>::max();
  // What the files' reads keep for the chain's restore point builds; Retrieve's only.
  CChainKeySets::retrieved_t& m_kept;
  // Guards the leases, what they go into and the stand-ins.
  std::mutex m_leaseLock;
  std::size_t m_leasedFiles = 0;
  std::exception_ptr m_leaseFailure;
  CChainKeySets* m_into;
  std::map<crypto::CKeySetId, std::vector<crypto::keyset_ptr_t>, crypto::keyset_id_less_t> m_standIns;
  std::vector<std::shared_ptr<synch::thread_t>> m_threads;
};

CChainKeySets::CChainKeySets()
    : m_retrieved(std::make_unique<retrieved_t>()), m_deferred(std::make_unique<deferred_t>()) {}

CChainKeySets::~CChainKeySets() {
  if (m_pending) m_pending->Stop();
  {
    current_storage_keyset_t& current = CurrentStorageKeySet();
    std::lock_guard<std::mutex> guard(current.lock);
    std::erase_if(current.entries,
                  [this](const current_storage_keyset_t::entry_t& entry) { return entry.owner == this; });
  }
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  for (const crypto::CKeySetId& id : m_leased) store->Release(id);
}

std::vector<crypto::CKeySetId> CChainKeySets::GetLeasedIds() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_leased;
}

void CChainKeySets::Lease(const crypto::CKeySetCollection& keySets) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const crypto::keyset_ptr_t& keySet : keySets.GetList()) {
    // Counted first: a lease that fails half-way is still given back whole.
    m_leased.push_back(crypto::CKeySetId::GetOrNull(keySet->GetId()));
    try {
      store->Lease(keySet);
    } catch (...) {
      m_leased.pop_back();
      throw;
    }
  }
}

chain_key_sets_ptr_t LoadChainKeySetsOnDemand(const std::vector<std::string>& chainPaths, const std::string& password) {
  auto keys = std::make_shared<CChainKeySets>();
  if (chainPaths.empty()) return keys;
  RetrieveAndUnlock(chainPaths.front(), password, *keys, *keys->m_retrieved);
  if (chainPaths.size() == 1) return keys;
  const auto kept = std::make_shared<const kept_password_t>(password);
  for (std::size_t i = 1; i < chainPaths.size(); ++i) {
    const stglib::CStgPath storage(chainPaths[i]);
    keys->m_deferred->Defer(storage, {kept, IdentityOf(storage)});
  }
  return keys;
}

void CChainKeySets::UnlockDeferredKeySets(const stglib::CStgPath& storage, const crypto::CKeySetCollection& keySets) {
  const std::vector<deferred_t::entry_t> entries = m_deferred->Take(storage);
  if (entries.empty()) return;
  // Another file at that path now: the chain's password was not given for it. A storage that is no
  // local file cannot be told apart and is unlocked as before.
  const std::optional<file_identity_t> now = IdentityOf(storage);
  for (const deferred_t::entry_t& entry : entries) {
    if (now != entry.identity) continue;
    UnlockInto(keySets, entry.password->Get(), *this);
  }
}

std::shared_ptr<crypto::CKeySetCollection> RetrieveStorageKeySets(const std::string& path) {
  return RetrieveKeySetsOf(stglib::CStgPath(path));
}

chain_key_sets_ptr_t UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password) {
  auto keys = std::make_shared<CChainKeySets>();
  UnlockInto(keySets, password, *keys);
  return keys;
}

chain_key_sets_ptr_t BeginChainKeySetsLoad(const std::vector<std::string>& chainPaths, const std::string& password) {
  auto keys = std::make_shared<CChainKeySets>();
  if (chainPaths.empty()) return keys;
  keys->m_pending = std::make_shared<CChainKeySets::pending_t>(chainPaths, password, *keys);
  keys->m_pending->Start();
  // A file that cannot be read fails the load here, with the first failure in chain order.
  if (keys->m_pending->ReadFailed()) keys->m_pending->LeaseAll();
  keys->m_pending->LeaseThrough(0);
  // The full backup holds most blocks of a restore: a wrong password there fails here too.
  if (chainPaths.size() > 1) keys->m_pending->LeaseAhead(chainPaths.size() - 1);
  return keys;
}

chain_key_sets_ptr_t LoadChainKeySetsAhead(const std::vector<std::string>& chainPaths, const std::string& password) {
  return BeginChainKeySetsLoad(chainPaths, password);
}

chain_key_sets_ptr_t LoadChainKeySets(const std::vector<std::string>& chainPaths, const std::string& password) {
  chain_key_sets_ptr_t keys = BeginChainKeySetsLoad(chainPaths, password);
  keys->Complete();
  return keys;
}

void CChainKeySets::Complete() {
  if (!m_pending) return;
  m_pending->LeaseAll();
}

std::exception_ptr CChainKeySets::UnlockBeforeOpen(const stglib::CStgPath& storage) {
  // Each failure caught here is a copy of its own, as the load throws them.
  std::exception_ptr failure;
  try {
    AwaitStorage(storage);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!m_deferred->Holds(storage)) return failure;
  try {
    // The key-set vault is read without the metadata it may lock; the build that opens the
    // storage next finds these key sets kept.
    std::shared_ptr<const crypto::CKeySetCollection> keySets = FindRetrievedKeySets(storage);
    if (!keySets) keySets = RetrieveAndKeep(storage, *m_retrieved);
    UnlockDeferredKeySets(storage, *keySets);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  return failure;
}

unlock_observer_t SetKeySetUnlockObserver(unlock_observer_t observer) { return UnlockObserver().exchange(observer); }

await_observer_t SetKeySetAwaitObserver(await_observer_t observer) { return AwaitObserver().exchange(observer); }

void CChainKeySets::AwaitStorage(const stglib::CStgPath& storage) {
  std::size_t index = 0;
  if (m_pending && m_pending->Holds(storage, index)) m_pending->LeaseThrough(index);
}

void CChainKeySets::AwaitKeySet(const crypto::CKeySetId& id) {
  if (m_pending) m_pending->LeaseHolderOf(id);
}

void CChainKeySets::AppendKeySetsToCome(crypto::CKeySetCollection& keySets) {
  if (m_pending) m_pending->AppendStandIns(keySets);
}

std::shared_ptr<const crypto::CKeySetCollection> CChainKeySets::FindRetrievedKeySets(
    const stglib::CStgPath& storage) const {
  return m_retrieved->Find(storage);
}

std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher() {
  std::shared_ptr<crypto::CKeySetId> id;
  {
    current_storage_keyset_t& current = CurrentStorageKeySet();
    std::lock_guard<std::mutex> guard(current.lock);
    if (!current.entries.empty()) id = current.entries.front().id;
  }
  if (!id) throw exc::runtime_exc_t("Storage keyset not initialized");
  const auto keySet = CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Get(id);
  return crypto::CreateCipherContext(keySet, 1);
}

}  // namespace restore
