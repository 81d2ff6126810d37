// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_factory.h"

#include "StgLib/stglib/shared/util/stg_version_traits.h"

namespace stglib {

// Asks for the version first, so a version without keys returns before the key-set read and leaves
// keySets untouched.
bool IStgFactory::RetrieveKeySetsIfKeyed(const CStgPath& path, key_sets_t& keySets) {
  if (!shared::IsKeyedStgVersion(GetStgVersion(path))) return false;
  RetrieveKeySetsFromEncryptedStorage(path, keySets);
  return true;
}

}  // namespace stglib
