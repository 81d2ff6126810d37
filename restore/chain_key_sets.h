// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "crypto/keyset_collection.h"

namespace crypto {
class ICipherContext;
}
namespace stglib {
class CStgPath;
}

namespace restore {

// The key sets that unlocking a chain put into the runtime key store, leased there for as long as
// one holds this: the restore or listing of the chain keeps it to its end. The chain's restore
// context refers to it (SChainRestoreContext::keySets) without holding it, so that the chain's
// restore point builds, file restores and block streams ask it, and nothing else, for what a load
// begun ahead or on demand has still to unlock. The last holder's release gives them back: a key
// set that no other chain leases and nobody added for good leaves the store with its keys wiped,
// the password kept for files unlocked on demand is wiped, and the current storage key set, when
// it came from here, passes to the chain still held that unlocked its own first. Any thread may
// drop it, also while other chains sharing key sets are still read; a restore asking it just then
// gives it back, on its own thread, once answered.
class CChainKeySets {
 public:
  CChainKeySets();
  ~CChainKeySets();
  CChainKeySets(const CChainKeySets&) = delete;
  CChainKeySets& operator=(const CChainKeySets&) = delete;

  // Every identifier leased so far, once per lease, in order.
  std::vector<crypto::CKeySetId> GetLeasedIds() const;
  // Leases clones of the key sets in the runtime key store.
  void Lease(const crypto::CKeySetCollection& keySets);
  // For a load begun ahead: waits until every file of the chain has been unlocked and leases what
  // is not leased yet, in chain order. Throws the first failure in chain order, the one
  // LoadChainKeySets would have thrown, now and on every later call; also after a block that
  // waited for its file has thrown it.
  void Complete();

  // For a load begun ahead: waits until that file of the chain, and those before it, have been
  // unlocked and leased; throws the first failure in chain order, as Complete does. A storage the
  // chain does not hold, or a load not begun ahead, returns at once.
  void AwaitStorage(const stglib::CStgPath& storage);
  // For a load begun ahead whose chain holds the key set: unless a file holding it has been
  // leased, waits until the first file in chain order holding it has been unlocked and leases it
  // ahead of the files before it. When that file, or one before it, failed, throws the first
  // failure in chain order, the one Complete throws. A key set the chain does not hold returns at
  // once.
  void AwaitKeySet(const crypto::CKeySetId& id);
  // Appends to a restore's key sets, for each key set that a file of a load begun ahead has not
  // leased yet and that the collection lacks, a copy without keys that gains the file's keys when
  // the file is leased (they are wiped with the store's). A block under such a key set must wait
  // for it (AwaitKeySet) before it is decrypted.
  void AppendKeySetsToCome(crypto::CKeySetCollection& keySets);
  // What a storage of the chain needs before it is opened: opening may decrypt metadata under any
  // of the file's own key sets. Waits as AwaitStorage does, and unlocks the file's key sets when a
  // load on demand deferred them (UnlockDeferredKeySets, with the key sets read from the file).
  // Returns a copy of the failure of that file, or of one before it in chain order, as the load
  // would throw it, or null; a storage the chain does not hold returns null at once. A storage
  // whose metadata is not encrypted still opens after such a failure, and its blocks fail as they
  // are read; a caller whose open then fails throws this failure in place of the open's.
  [[nodiscard]] std::exception_ptr UnlockBeforeOpen(const stglib::CStgPath& storage);
  // The locked key sets this load read from that file of its chain (as RetrieveStorageKeySets
  // gives them), or null when it read none from it, when the file has been rewritten or replaced
  // since, or when it is no local file whose change could be seen.
  std::shared_ptr<const crypto::CKeySetCollection> FindRetrievedKeySets(const stglib::CStgPath& storage) const;
  // Unlocks the given (locked) key sets of the storage, once, when this load on demand deferred
  // it; does nothing otherwise, nor when the file has been rewritten or replaced since the load
  // (the password was given for the file the load saw).
  void UnlockDeferredKeySets(const stglib::CStgPath& storage, const crypto::CKeySetCollection& keySets);

  // What a load begun ahead still unlocks.
  class pending_t;
  // The locked key sets the load read, by file.
  class retrieved_t;
  // The files a load on demand left to be unlocked when a restore point build first reads them.
  class deferred_t;

 private:
  friend std::shared_ptr<CChainKeySets> BeginChainKeySetsLoad(const std::vector<std::string>&, const std::string&);
  friend std::shared_ptr<CChainKeySets> LoadChainKeySetsOnDemand(const std::vector<std::string>&, const std::string&);

  mutable std::mutex m_mutex;
  std::vector<crypto::CKeySetId> m_leased;
  // The files a load begun ahead is still unlocking; its workers end before the leases go.
  std::shared_ptr<pending_t> m_pending;
  const std::unique_ptr<retrieved_t> m_retrieved;
  const std::unique_ptr<deferred_t> m_deferred;
};

using chain_key_sets_ptr_t = std::shared_ptr<CChainKeySets>;

// For each file of the chain, in order: its key sets unlocked with the password and leased into
// the runtime key store for the holder of the result. The files are read one after the other
// while up to one worker per usable processor derives their password keys; the leases follow in
// chain order, but for the full backup's, which comes right after the first file's. The first
// failure in chain order ends the call and gives back what the call leased. A wrong password fails
// with the recovery's wrong-password exception.
[[nodiscard]] chain_key_sets_ptr_t LoadChainKeySets(const std::vector<std::string>& chainPaths,
                                                    const std::string& password);

// As LoadChainKeySets, but it returns once every file has been read and the first (requested) file
// and the full backup (the last) have been unlocked and leased: a wrong password there, or a file
// that cannot be read, fails it as it fails LoadChainKeySets. The workers go on deriving the other
// files' password keys while the caller opens and restores the chain: a restore point build waits
// for a file whose metadata is encrypted when it reaches the file (CChainKeySets::AwaitStorage), a
// block waits for the file of its key set (CChainKeySets::AwaitKeySet), and CChainKeySets::Complete
// waits for all and throws what failed. Dropping the result ends the workers.
[[nodiscard]] chain_key_sets_ptr_t LoadChainKeySetsAhead(const std::vector<std::string>& chainPaths,
                                                         const std::string& password);

// Called on a load's unlocking thread once a file's storage key sets are derived and before the
// file counts as unlocked, with the file's path. Tests hold one file back with it. Returns the
// observer it replaces; null means none.
using unlock_observer_t = void (*)(const std::string& path);
unlock_observer_t SetKeySetUnlockObserver(unlock_observer_t observer);

// Called on a thread that is about to wait for a file of a held load to be unlocked (a restore that
// has reached the file's storage, or a block under its key sets), with the file's path, before it
// waits. Tests hold a file's unlocking back until a restore waits for it. Returns the observer it
// replaces; null means none.
using await_observer_t = void (*)(const std::string& path);
await_observer_t SetKeySetAwaitObserver(await_observer_t observer);

// As LoadChainKeySets for the first (requested) file, where a wrong password fails; the other files
// are unlocked with the same password, into the same result, only when a restore point build
// first reads from them (CChainKeySets::UnlockDeferredKeySets) while the result is held, so that a
// listing that needs the requested file alone neither opens the others nor derives a key for each
// of their password salts.
[[nodiscard]] chain_key_sets_ptr_t LoadChainKeySetsOnDemand(const std::vector<std::string>& chainPaths,
                                                            const std::string& password);

// The still locked key sets of one backup file; an empty collection, without asking the storage,
// for a format version that keeps none (legacy and unencrypted formats).
std::shared_ptr<crypto::CKeySetCollection> RetrieveStorageKeySets(const std::string& path);

// Storage key sets with the password (the first one unlocked becomes the current storage key set
// unless another held chain's is), then meta and session key sets through the keys gained, each role leased
// into the runtime key store before the next is unlocked. A failure gives back what the call
// leased.
[[nodiscard]] chain_key_sets_ptr_t UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password);

// A cipher for the current storage key set; "Storage keyset not initialized" before a password
// unlocked one, or once the key sets it came with were given back.
std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher();

}  // namespace restore
