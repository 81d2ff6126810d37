// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/chain_key_sets.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset.h"
#include "crypto/runtime_key_store.h"
#include "io/throttling.h"
#include "logging/common_lib_ctx.h"

namespace restore {

namespace {

// Set once, to the first storage key set a password unlocked, and kept until the process exits.
struct current_storage_keyset_t {
  std::mutex lock;
  std::shared_ptr<crypto::CKeySetId> id;
};

current_storage_keyset_t& CurrentStorageKeySet() {
  static current_storage_keyset_t current;
  return current;
}

// The key sets of a role unlocked through the masters already in the store, then stored.
void UnlockThroughStore(const crypto::CKeySetCollection& keySets, std::uint32_t role, crypto::CRuntimeKeyStore& store) {
  const auto unlocked = alglib::crypter::RecoverKeySets(keySets.SelectByRole(role));
  store.AddKeySets(unlocked->GetList());
}

// Which file lies at a path now. A file rewritten or replaced there since differs in one of these,
// short of a rewrite to the same size in the same clock tick over a reused inode.
struct file_identity_t {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSec = 0;
  std::int64_t modifiedNsec = 0;
  std::int64_t changedSec = 0;
  std::int64_t changedNsec = 0;

  bool operator==(const file_identity_t&) const = default;
};

// Empty for a storage that is no local file, or that cannot be looked at.
std::optional<file_identity_t> IdentityOf(const stglib::CStgPath& storage) {
  if (!storage.IsHostFs()) return std::nullopt;
  struct stat info {};
  if (::stat(storage.GetPath().c_str(), &info) != 0) return std::nullopt;
  file_identity_t identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.modifiedSec = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNsec = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  identity.changedSec = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changedNsec = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

// Chain files whose key sets wait for the first read from them, with the password to unlock them
// and the file the load saw there: the password was given for that file, not for one written there
// since.
struct deferred_unlock_t {
  std::string password;
  std::optional<file_identity_t> identity;
};

struct deferred_unlocks_t {
  std::mutex lock;
  std::map<stglib::CStgPath, deferred_unlock_t> byStorage;
};

deferred_unlocks_t& DeferredUnlocks() {
  static deferred_unlocks_t deferred;
  return deferred;
}

// The locked key sets of each file the last chain load read, so that a restore point build need not
// read every file's key-set vault a second time; each with the file they were read from, as a file
// rewritten since may hold other key sets.
struct retrieved_entry_t {
  std::shared_ptr<const crypto::CKeySetCollection> keySets;
  file_identity_t identity;
};

struct retrieved_key_sets_t {
  std::mutex lock;
  std::map<stglib::CStgPath, retrieved_entry_t> byStorage;
};

retrieved_key_sets_t& RetrievedKeySets() {
  static retrieved_key_sets_t retrieved;
  return retrieved;
}

void ForgetRetrievedKeySets() {
  retrieved_key_sets_t& retrieved = RetrievedKeySets();
  std::lock_guard<std::mutex> guard(retrieved.lock);
  retrieved.byStorage.clear();
}

// Retrieves the file's key sets, keeps them for FindRetrievedKeySets and unlocks them. Key sets of a
// file that changed while they were read, or whose file cannot be told apart from a later one, are
// not kept: a restore point build reads them again.
void RetrieveAndUnlock(const std::string& path, const std::string& password) {
  const stglib::CStgPath storage(path);
  const std::optional<file_identity_t> before = IdentityOf(storage);
  const std::shared_ptr<const crypto::CKeySetCollection> keySets = RetrieveStorageKeySets(path);
  const std::optional<file_identity_t> after = IdentityOf(storage);
  if (before && after && *before == *after) {
    retrieved_key_sets_t& retrieved = RetrievedKeySets();
    std::lock_guard<std::mutex> guard(retrieved.lock);
    retrieved.byStorage[storage] = {keySets, *after};
  }
  UnlockKeySets(*keySets, password);
}

}  // namespace

void LoadChainKeySetsOnDemand(const std::vector<std::string>& chainPaths, const std::string& password) {
  deferred_unlocks_t& deferred = DeferredUnlocks();
  {
    std::lock_guard<std::mutex> guard(deferred.lock);
    deferred.byStorage.clear();
  }
  ForgetRetrievedKeySets();
  if (chainPaths.empty()) return;
  RetrieveAndUnlock(chainPaths.front(), password);
  std::map<stglib::CStgPath, deferred_unlock_t> later;
  for (std::size_t i = 1; i < chainPaths.size(); ++i) {
    const stglib::CStgPath storage(chainPaths[i]);
    later[storage] = {password, IdentityOf(storage)};
  }
  std::lock_guard<std::mutex> guard(deferred.lock);
  deferred.byStorage = std::move(later);
}

void UnlockDeferredKeySets(const stglib::CStgPath& storage, const crypto::CKeySetCollection& keySets) {
  deferred_unlock_t entry;
  {
    deferred_unlocks_t& deferred = DeferredUnlocks();
    std::lock_guard<std::mutex> guard(deferred.lock);
    const auto found = deferred.byStorage.find(storage);
    if (found == deferred.byStorage.end()) return;
    entry = std::move(found->second);
    deferred.byStorage.erase(found);
  }
  // Another file at that path now: the chain's password was not given for it. A storage that is no
  // local file cannot be told apart and is unlocked as before.
  if (IdentityOf(storage) != entry.identity) return;
  UnlockKeySets(keySets, entry.password);
}

std::shared_ptr<crypto::CKeySetCollection> RetrieveStorageKeySets(const std::string& path) {
  const stglib::CStgPath storagePath(path);
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  auto keySets = std::make_shared<crypto::CKeySetCollection>();
  // Legacy and unencrypted formats keep no key sets: asking such a storage for them would fail and
  // refuse every restore with a password from those backups.
  stglib::RetrieveKeySetsIfKeyed(throttling, storagePath, keySets->GetList());
  return keySets;
}

void UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::wstring widePassword = util::utf8_to_wstr(password);

  const auto storageKeySets =
      alglib::crypter::RecoverKeySetsWithPassword(keySets.SelectByRole(crypto::enStorageRole), widePassword);
  if (!storageKeySets->IsEmpty()) {
    current_storage_keyset_t& current = CurrentStorageKeySet();
    std::lock_guard<std::mutex> guard(current.lock);
    if (!current.id) current.id = storageKeySets->GetList().front()->GetId();
  }
  store->AddKeySets(storageKeySets->GetList());
  // Meta and session key sets are locked by the storage key sets, which must be stored first.
  UnlockThroughStore(keySets, crypto::enMetaRole, *store);
  UnlockThroughStore(keySets, crypto::enSessionRole, *store);
}

void LoadChainKeySets(const std::vector<std::string>& chainPaths, const std::string& password) {
  ForgetRetrievedKeySets();
  for (const std::string& path : chainPaths) RetrieveAndUnlock(path, password);
}

std::shared_ptr<const crypto::CKeySetCollection> FindRetrievedKeySets(const stglib::CStgPath& storage) {
  retrieved_key_sets_t& retrieved = RetrievedKeySets();
  // Looked at before the lock: a stat must not hold up other threads' look-ups.
  const std::optional<file_identity_t> now = IdentityOf(storage);
  std::lock_guard<std::mutex> guard(retrieved.lock);
  const auto found = retrieved.byStorage.find(storage);
  if (found == retrieved.byStorage.end()) return nullptr;
  // Rewritten or replaced since the load read it: its key sets may differ.
  if (!now || *now != found->second.identity) {
    retrieved.byStorage.erase(found);
    return nullptr;
  }
  return found->second.keySets;
}

std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher() {
  std::shared_ptr<crypto::CKeySetId> id;
  {
    current_storage_keyset_t& current = CurrentStorageKeySet();
    std::lock_guard<std::mutex> guard(current.lock);
    id = current.id;
  }
  if (!id) throw exc::runtime_exc_t("Storage keyset not initialized");
  const auto keySet = CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Get(id);
  return crypto::openssl::CreateCipherContext(keySet, 1);
}

}  // namespace restore
