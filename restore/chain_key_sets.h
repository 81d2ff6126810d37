// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/keyset_collection.h"

namespace crypto {
class ICipherContext;
}
namespace stglib {
class CStgPath;
}

namespace restore {

// For each file of the chain, in order: its key sets unlocked with the password and put into the
// runtime key store. The first failure ends the call; what earlier files added stays. A wrong
// password fails with the recovery's wrong-password exception.
void LoadChainKeySets(const std::vector<std::string>& chainPaths, const std::string& password);

// As LoadChainKeySets for the first (requested) file, where a wrong password fails; the other files
// are unlocked with the same password only when a restore point build first reads from them
// (UnlockDeferredKeySets), so that a listing that needs the requested file alone neither opens the
// others nor derives a key for each of their password salts. Replaces what an earlier call
// deferred.
void LoadChainKeySetsOnDemand(const std::vector<std::string>& chainPaths, const std::string& password);

// The locked key sets the last LoadChainKeySets or LoadChainKeySetsOnDemand read from that file of
// its chain (as RetrieveStorageKeySets gives them), or null when it read none from it, when the file
// has been rewritten or replaced since, or when it is no local file whose change could be seen.
std::shared_ptr<const crypto::CKeySetCollection> FindRetrievedKeySets(const stglib::CStgPath& storage);

// Unlocks the given (locked) key sets of the storage when an earlier LoadChainKeySetsOnDemand
// deferred it, once; does nothing otherwise, nor when the file has been rewritten or replaced since
// that load (the password was given for the file the load saw).
void UnlockDeferredKeySets(const stglib::CStgPath& storage, const crypto::CKeySetCollection& keySets);

// The still locked key sets of one backup file; an empty collection, without asking the storage,
// for a format version that keeps none (legacy and unencrypted formats).
std::shared_ptr<crypto::CKeySetCollection> RetrieveStorageKeySets(const std::string& path);

// Storage key sets with the password (the first one unlocked becomes the current storage key set
// once per process), then meta and session key sets through the keys gained, each role added to
// the runtime key store before the next is unlocked.
void UnlockKeySets(const crypto::CKeySetCollection& keySets, const std::string& password);

// A cipher for the current storage key set; "Storage keyset not initialized" before a password
// unlocked one.
std::shared_ptr<crypto::ICipherContext> GetStorageKeySetCipher();

}  // namespace restore
