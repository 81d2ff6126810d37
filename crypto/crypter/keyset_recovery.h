// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keyset_collection.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/runtime_key_store.h"

namespace crypto {
class ICipherContext;
class IRsaPrivateContext;
}  // namespace crypto

namespace alglib::crypter {

// The 4 plain bytes that a password repair record's check value encrypts
// under the password-derived key. Fixed for the system: every writer of
// password records must use the same bytes.
inline constexpr std::array<std::uint8_t, 4> kPasswordCheckValue = {0x4B, 0x53, 0x50, 0x57};

// The password matches none of a key set's password records. An OpenSSL
// exception by type, so every layer and the front end treat it as the
// wrong-password case; damaged records never raise it.
class CWrongPasswordExc : public crypto::openssl::COpenSslExc {
 public:
  using crypto::openssl::COpenSslExc::COpenSslExc;
  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// The password as bytes: the low 16 bits of each character, little-endian,
// 2 bytes per character (UTF-16LE up to U+FFFF), in a wiping buffer.
crypto::sec_array_ptr_t PasswordBytes(const std::wstring& password);

// Unlocks key sets through their repair records, for one call: caches one
// cipher context per master key set. Never changes its input key sets:
// results are clones with the recovered key added. One thread.
class CKeySetRecovery {
 public:
  explicit CKeySetRecovery(std::shared_ptr<crypto::CRuntimeKeyStore> store);
  ~CKeySetRecovery();

  // Tries every password record (salt and check value) in order. None
  // matching raises CWrongPasswordExc; records that cannot be read are
  // reported as damaged (exc::runtime_exc_t), never as a wrong password.
  crypto::keyset_ptr_t RecoverWithPassword(const crypto::keyset_ptr_t& keySet, const std::wstring& password);
  // Through the first repair record whose master key set is in the store
  // with keys; null while no such master is there.
  crypto::keyset_ptr_t Recover(const crypto::keyset_ptr_t& keySet);
  // "Master key not found for keyset '%1'" instead of null.
  crypto::keyset_ptr_t RecoverOrThrow(const crypto::keyset_ptr_t& keySet);
  // As Recover, the master holding an RSA private key.
  crypto::keyset_ptr_t RecoverAsymmetric(const crypto::keyset_ptr_t& keySet);

  struct found_record_t {
    crypto::repair_rec_ptr_t record;
    crypto::keyset_ptr_t master;
  };
  found_record_t FindRepairRecord(const crypto::keyset_ptr_t& keySet);
  crypto::key_ptr_t DecryptKeyWithMasterKey(const crypto::CRestoreKeyRepairRec& record,
                                            const crypto::keyset_ptr_t& master);
  crypto::key_ptr_t DecryptKeyWithPrivateKey(const crypto::CRestoreKeyRepairRec& record,
                                             const crypto::keyset_ptr_t& master);
  std::shared_ptr<crypto::ICipherContext> GetAesContext(const crypto::keyset_ptr_t& master);
  std::shared_ptr<crypto::IRsaPrivateContext> GetRsaContext(const crypto::keyset_ptr_t& master,
                                                            const crypto::key_ptr_t& privateKey, std::uint32_t role);
  static std::shared_ptr<crypto::IRsaPrivateContext> LoadPrivateKeyContext(const crypto::key_ptr_t& privateKey,
                                                                           std::uint32_t role);

  const std::shared_ptr<crypto::CRuntimeKeyStore>& GetStore() const { return m_store; }

 private:
  using master_step_t = crypto::key_ptr_t (CKeySetRecovery::*)(const crypto::CRestoreKeyRepairRec&,
                                                               const crypto::keyset_ptr_t&);
  crypto::keyset_ptr_t RecoverWith(const crypto::keyset_ptr_t& keySet, master_step_t step);

  std::shared_ptr<crypto::CRuntimeKeyStore> m_store;
  std::map<crypto::CKeySetId, std::shared_ptr<crypto::IRsaPrivateContext>, crypto::keyset_id_less_t> m_rsaContexts;
  std::map<crypto::CKeySetId, std::shared_ptr<crypto::ICipherContext>, crypto::keyset_id_less_t> m_aesContexts;
};

// One unlocked key set per input key set, in order; the first failure ends
// the call.
crypto::keyset_collection_ptr_t RecoverKeySetsWithPassword(const crypto::keyset_collection_ptr_t& keySets,
                                                           const std::wstring& password);
// Derives ahead, side by side, the user key that RecoverKeySetsWithPassword
// derives first for each of these key sets with the password (several files'
// key sets unlocked one after another), for the calls of this thread while
// the result is held; keys already cached are not derived again. Null where
// the build derives one key at a time. A record that cannot be read is left
// to the unlock, which reports it.
std::shared_ptr<void> PrepareUserKeys(const std::vector<crypto::keyset_collection_ptr_t>& keySets,
                                      const std::wstring& password);
// Merges duplicates (AddKeySet), then RecoverRestoreKeySets.
crypto::keyset_collection_ptr_t RecoverKeySets(const crypto::keyset_collection_ptr_t& keySets);
// Rounds over a private copy of the runtime key store until a round makes no
// progress; key sets unlocked earlier serve as masters for later ones. Gives
// the unlocked key sets of the first list; the auxiliary list only helps.
crypto::keyset_collection_ptr_t RecoverRestoreKeySets(const crypto::restore_collection_ptr_t& keySets);
crypto::keyset_collection_ptr_t RecoverAsymmetricKeySets(const crypto::keyset_collection_ptr_t& keySets);

}  // namespace alglib::crypter
