// SPDX-License-Identifier: GPL-3.0-or-later
// The user keys derived ahead, side by side, through OpenSSL's PBKDF2 of this
// build (crypto/openssl/openssl_module.h).
#include "crypto/crypter/keyset_recovery.h"

#include <exception>

#include "crypto/cipher_failure.h"
#include "crypto/crypter/user_key_cache.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/repair_rec_blob.h"

namespace alglib::crypter {

std::shared_ptr<void> PrepareUserKeys(const std::vector<crypto::keyset_collection_ptr_t>& keySets,
                                      const std::wstring& password) {
  // What a user key derivation gives: AES-256's key and IV.
  constexpr std::size_t kDerivedSize = 32 + 16;
  const crypto::sec_array_ptr_t passwordBytes = PasswordBytes(password);
  CUserKeyCache& userKeys = CUserKeyCache::Instance();
  std::vector<crypto::sec_array_ptr_t> salts;
  for (const crypto::keyset_collection_ptr_t& collection : keySets) {
    if (!collection) continue;
    for (const crypto::keyset_ptr_t& keySet : collection->GetList()) {
      if (!keySet->HasRepairRecords()) continue;
      // The first record with a salt is the one RecoverWithPassword derives for first.
      for (const crypto::repair_rec_ptr_t& record : keySet->GetRepairRecords()) {
        crypto::sec_array_ptr_t salt;
        try {
          if (!record->GetBlob()) continue;
          const crypto::CRepairRecBlob blob(*record->GetBlob());
          if (!blob.HasSalt()) continue;
          salt = blob.GetSalt();
        } catch (const std::exception&) {
          continue;
        }
        if (salt && !salt->empty() &&
            !userKeys.Find(*passwordBytes, *salt, crypto::kUserKeyPbkdf2Iterations, crypto::enAes256Cbc))
          salts.push_back(salt);
        break;
      }
    }
  }
  if (salts.size() < 2) return nullptr;
  return std::make_shared<crypto::openssl::CPbkdf2Prepared>(*passwordBytes, salts, crypto::kUserKeyPbkdf2Iterations,
                                                            kDerivedSize);
}

}  // namespace alglib::crypter
