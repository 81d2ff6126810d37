#pragma once

#include <memory>
#include <string>

#include "StgLib/stglib/stg_factory.h"
#include "crypto/keyset.h"

namespace demo {

// The key sets of an encrypted demo chain, made the way a password-protected backup makes them: a
// random storage key set encrypts the blocks, and its key is sealed in a password record under
// the key that the password derives; the user key set of that password carries the hint. The
// storages keep both without their keys, so the password alone unlocks the chain.
struct SDemoKeySets {
  // With its key: what the writer encrypts with.
  crypto::keyset_ptr_t storage;
  // The storage key set with its password record and the user key set, both without keys.
  stglib::key_sets_t stored;
};

SDemoKeySets MakePasswordKeySets(const std::string& password, const std::string& hint);

}  // namespace demo
