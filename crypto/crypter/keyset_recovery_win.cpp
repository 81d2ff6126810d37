// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/keyset_recovery.h"

namespace alglib::crypter {

// The system derives one key at a time.
std::shared_ptr<void> PrepareUserKeys(const std::vector<crypto::keyset_collection_ptr_t>&, const std::wstring&) {
  return nullptr;
}

}  // namespace alglib::crypter
