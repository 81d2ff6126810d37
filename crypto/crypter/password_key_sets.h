// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "crypto/keyset.h"

namespace alglib::crypter {

// The key sets of a password-protected backup: a random storage key set encrypts the blocks, and
// its key is sealed in a password record under the key the password derives; the user key set of
// that password carries the hint. The storages keep both without their keys, so the password alone
// unlocks them (RecoverKeySetsWithPassword).
struct SPasswordKeySets {
  // With its key: what the writer encrypts with.
  crypto::keyset_ptr_t storage;
  // With its key, when made: what the writer encrypts the storage's metadata with.
  crypto::keyset_ptr_t meta;
  // The storage key set with its password record, the meta key set (when made) with a record
  // sealed by the storage key set, and the user key set, all without keys.
  std::vector<crypto::keyset_ptr_t> stored;
};

// AES-256; `hint` is UTF-8.
SPasswordKeySets MakePasswordKeySets(const std::string& password, const std::string& hint);
// As MakePasswordKeySets, with a meta key set of its own: the password unlocks the storage key set,
// and that one the meta key set.
SPasswordKeySets MakePasswordKeySetsWithMeta(const std::string& password, const std::string& hint);

}  // namespace alglib::crypter
