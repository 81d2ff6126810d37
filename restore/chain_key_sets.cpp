#include "restore/chain_key_sets.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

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

// Chain files whose key sets wait for the first read from them, with the password to unlock them.
struct deferred_unlocks_t {
  std::mutex lock;
  std::map<stglib::CStgPath, std::string> passwords;
};

deferred_unlocks_t& DeferredUnlocks() {
  static deferred_unlocks_t deferred;
  return deferred;
}

// The locked key sets of each file the last chain load read, so that a restore point build need not
// read every file's key-set vault a second time.
struct retrieved_key_sets_t {
  std::mutex lock;
  std::map<stglib::CStgPath, std::shared_ptr<const crypto::CKeySetCollection>> byStorage;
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

// Retrieves the file's key sets, keeps them for FindRetrievedKeySets and unlocks them.
void RetrieveAndUnlock(const std::string& path, const std::string& password) {
  const std::shared_ptr<const crypto::CKeySetCollection> keySets = RetrieveStorageKeySets(path);
  {
    retrieved_key_sets_t& retrieved = RetrievedKeySets();
    std::lock_guard<std::mutex> guard(retrieved.lock);
    retrieved.byStorage[stglib::CStgPath(path)] = keySets;
  }
  UnlockKeySets(*keySets, password);
}

}  // namespace

void LoadChainKeySetsOnDemand(const std::vector<std::string>& chainPaths, const std::string& password) {
  deferred_unlocks_t& deferred = DeferredUnlocks();
  {
    std::lock_guard<std::mutex> guard(deferred.lock);
    deferred.passwords.clear();
  }
  ForgetRetrievedKeySets();
  if (chainPaths.empty()) return;
  RetrieveAndUnlock(chainPaths.front(), password);
  std::lock_guard<std::mutex> guard(deferred.lock);
  for (std::size_t i = 1; i < chainPaths.size(); ++i) deferred.passwords[stglib::CStgPath(chainPaths[i])] = password;
}

void UnlockDeferredKeySets(const stglib::CStgPath& storage, const crypto::CKeySetCollection& keySets) {
  std::string password;
  {
    deferred_unlocks_t& deferred = DeferredUnlocks();
    std::lock_guard<std::mutex> guard(deferred.lock);
    const auto found = deferred.passwords.find(storage);
    if (found == deferred.passwords.end()) return;
    password = std::move(found->second);
    deferred.passwords.erase(found);
  }
  UnlockKeySets(keySets, password);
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
  std::lock_guard<std::mutex> guard(retrieved.lock);
  const auto found = retrieved.byStorage.find(storage);
  return found == retrieved.byStorage.end() ? nullptr : found->second;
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
