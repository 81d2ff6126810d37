// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/password_key_sets.h"

#include "core/io/mem_stream.h"
#include "core/util/text_conv.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypto_factories.h"
#include "crypto/key.h"
#include "crypto/repair_rec_blob.h"

namespace alglib::crypter {

// Builds the key sets for a password from the inside out: a random storage key first, then the
// user key derived from the password, which seals the storage key into a repair record. The second
// function adds a meta key set in the same way, with the storage key as its sealer, so unlocking
// runs from password to storage to meta. The sets for encrypting are returned with their keys, and
// the stored list holds only clones stripped of them.
SPasswordKeySets MakePasswordKeySets(const std::string& password, const std::string& hint) {
  const auto storageContext = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
  crypto::keyset_ptr_t storage = storageContext->GenerateRandomKey(std::wstring(), crypto::enStorageRole);

  // The password's key, bound to its context, seals the check value and the storage key.
  const auto userContext = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
  // Starts null and comes back from GenerateUserKey; it goes into the repair record because the
  // same password yields the same key only with the same salt.
  crypto::sec_array_ptr_t salt;
  const crypto::keyset_ptr_t user = userContext->GenerateUserKey(
      *alglib::crypter::PasswordBytes(util::utf8_to_wstr(password)), util::utf8_to_wstr(hint), salt);
  const auto check = std::make_shared<crypto::byte_array_t>(alglib::crypter::kPasswordCheckValue.begin(),
                                                            alglib::crypter::kPasswordCheckValue.end());
  // The serialized record is the storage key in the clear, hence a secure buffer rather than a
  // plain byte array.
  io::mem_stream_tt<crypto::sec_array_t> keyRecord;
  storage->GetKeys().front()->Serialize(keyRecord);
  const crypto::sec_array_ptr_t sealedKey = userContext->EncryptBuffer(keyRecord.get_buffer());
  const crypto::byte_array_ptr_t sealedCheck = userContext->EncryptBuffer(check);

  // The record is added to this clone, so the returned storage set itself carries none. The clone
  // keeps the id of the original.
  crypto::keyset_ptr_t locked = storage->CloneWithoutSecrets();
  locked->AddRepairRecord(user->GetId(), crypto::CRepairRecBlob(sealedKey, sealedCheck, salt).ToBlob());
  return {storage, nullptr, {locked, user->CloneWithoutSecrets()}};
}

SPasswordKeySets MakePasswordKeySetsWithMeta(const std::string& password, const std::string& hint) {
  SPasswordKeySets keySets = MakePasswordKeySets(password, hint);
  const auto metaContext = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
  keySets.meta = metaContext->GenerateRandomKey(std::wstring(), crypto::enMetaRole);
  io::mem_stream_tt<crypto::sec_array_t> keyRecord;
  keySets.meta->GetKeys().front()->Serialize(keyRecord);
  // The meta key is sealed by the storage key, not by the password.
  const crypto::sec_array_ptr_t sealedKey =
      crypto::CreateCipherContext(keySets.storage, 1)->EncryptBuffer(keyRecord.get_buffer());
  crypto::keyset_ptr_t locked = keySets.meta->CloneWithoutSecrets();
  locked->AddRepairRecord(keySets.storage->GetId(), crypto::CRepairRecBlob(sealedKey).ToBlob());
  // Turns {storage, user} into {storage, meta, user}. The insert relies on MakePasswordKeySets
  // having put the storage set first.
  keySets.stored.insert(keySets.stored.begin() + 1, locked);
  return keySets;
}

}  // namespace alglib::crypter
