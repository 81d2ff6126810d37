// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/keyset_recovery.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/cipher_failure.h"
#include "crypto/crypter/recovery_rsa.h"
#include "crypto/crypter/user_key_cache.h"
#include "crypto/crypto_factories.h"
#include "crypto/repair_rec_blob.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/trace.h"

namespace alglib::crypter {

using crypto::keyset_ptr_t;
using crypto::sec_array_ptr_t;
using crypto::sec_array_t;

std::shared_ptr<exc::exc_base_t> CWrongPasswordExc::clone() const { return std::make_shared<CWrongPasswordExc>(*this); }

void CWrongPasswordExc::rethrow() const { throw CWrongPasswordExc(*this); }

namespace {

constexpr int kUserKeyIterations = crypto::kUserKeyPbkdf2Iterations;

// A failure that means the stored data is damaged. It must not keep the
// OpenSSL type, which callers read as a wrong password: the lines of the
// cause are kept, the type is not.
[[noreturn]] void throw_damaged(const std::string& text, const std::exception& cause) {
  exc::runtime_exc_t damaged;
  if (const auto* base = dynamic_cast<const exc::exc_base_t*>(&cause)) {
    damaged = exc::runtime_exc_t(base->get_lines().empty() ? std::string() : base->get_lines().front().text);
    for (std::size_t i = 1; i < base->get_lines().size(); ++i) {
      const auto& line = base->get_lines()[i];
      if (line.trace)
        damaged.add_trace_msg(line.text);
      else
        damaged.add_msg(line.text);
    }
  } else {
    damaged = exc::runtime_exc_t(std::string(cause.what() ? cause.what() : ""));
  }
  damaged.add_msg(text);
  throw damaged;
}

// A recovered key must fit the key set it unlocks: for an AES key set an
// AES key/IV blob of the cipher's sizes, so that a record that decrypts to
// garbage is caught here and not at the first block.
void check_key_fits(const crypto::CKey& key, const crypto::CKeySet& owner) {
  if (owner.GetAlgorithm() != crypto::enAes256Cbc) return;
  if (key.GetType() != crypto::enAESIVKey)
    throw exc::runtime_exc_t("Unexpected key type: '%1'.", crypto::KeyTypeName(key.GetType()));
  const auto keyIv = key.GetAesKeyIV();
  const crypto::CAlgInfo info(crypto::CAlgInfo::kAes256Cbc);
  if (keyIv->GetKeySize() != static_cast<std::uint64_t>(info.GetKeySize()) ||
      keyIv->GetIvSize() != static_cast<std::uint64_t>(info.GetIvSize()))
    throw exc::runtime_exc_t("The AES key/IV blob holds a key of %1 bytes and an IV of %2 bytes; %3 takes %4 and %5.",
                             keyIv->GetKeySize(), keyIv->GetIvSize(), info.GetName(), info.GetKeySize(),
                             info.GetIvSize());
}

crypto::key_ptr_t read_key(const sec_array_ptr_t& plain) {
  io::mem_stream_tt<sec_array_t> in(plain);
  return crypto::CKey::Deserialize(in);
}

}  // namespace

sec_array_ptr_t PasswordBytes(const std::wstring& password) {
  auto bytes = std::make_shared<sec_array_t>(password.size() * 2);
  for (std::size_t i = 0; i < password.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(password[i]) & 0xFFFF;
    (*bytes)[2 * i] = static_cast<char>(unit & 0xFF);
    (*bytes)[2 * i + 1] = static_cast<char>(unit >> 8);
  }
  return bytes;
}

CKeySetRecovery::CKeySetRecovery(std::shared_ptr<crypto::CRuntimeKeyStore> store) : m_store(std::move(store)) {}

CKeySetRecovery::~CKeySetRecovery() = default;

keyset_ptr_t CKeySetRecovery::RecoverWithPassword(const keyset_ptr_t& keySet, const std::wstring& password) {
  if (!keySet->HasRepairRecords())
    throw exc::runtime_exc_t("Cannot decrypt with user password: keyset doesn't contain a recovery record.");
  const sec_array_ptr_t passwordBytes = PasswordBytes(password);
  CUserKeyCache& userKeys = CUserKeyCache::Instance();
  const std::string keySetId = crypto::CKeySetId::GetOrNull(keySet->GetId()).ToString();

  std::uint64_t mismatched = 0;
  // The first record that could not be read, and whether the password
  // matched it: a matched record that cannot give its key means damage, not
  // a wrong password.
  std::shared_ptr<exc::exc_base_t> damage;
  bool damageAfterMatch = false;
  auto note_damage = [&](const std::exception& e, bool matched) {
    if (!damage || (matched && !damageAfterMatch)) {
      damage = exc::clone_exception(e);
      damageAfterMatch = matched;
    }
  };

  for (const crypto::repair_rec_ptr_t& record : keySet->GetRepairRecords()) {
    std::shared_ptr<crypto::CRepairRecBlob> blob;
    try {
      if (!record->GetBlob()) throw exc::runtime_exc_t("The repair record has no blob.");
      blob = std::make_shared<crypto::CRepairRecBlob>(*record->GetBlob());
    } catch (const std::exception& e) {
      note_damage(e, false);
      continue;
    }
    if (!blob->HasSalt()) continue;
    sec_array_ptr_t salt = blob->GetSalt();
    // An empty salt would make the context draw a random one: never cached.
    const bool cacheable = salt && !salt->empty();
    std::shared_ptr<crypto::ICipherContext> cipher;
    crypto::keyset_ptr_t derived;
    if (crypto::keyset_ptr_t cached =
            cacheable ? userKeys.Find(*passwordBytes, *salt, kUserKeyIterations, crypto::enAes256Cbc) : nullptr) {
      cipher = crypto::CreateCipherContext(cached, 1);
    } else {
      cipher = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
      derived = cipher->GenerateUserKey(*passwordBytes, std::wstring(), salt);
    }
    if (!blob->HasCheckValue()) continue;

    const crypto::byte_array_ptr_t& check = blob->GetCheckValue();
    if (check->size() % 16 != 0) {
      note_damage(exc::runtime_exc_t("The check value of a password record is %1 bytes long, not a whole number of "
                                     "cipher blocks.",
                                     static_cast<std::uint64_t>(check->size())),
                  false);
      continue;
    }
    // A wrong password normally fails the padding check here; that only
    // says this record does not match, and the next one may (a record left
    // by a password change, say).
    bool matched = false;
    try {
      const crypto::byte_array_ptr_t plain = cipher->DecryptBuffer(check);
      matched = plain->size() == kPasswordCheckValue.size() &&
                std::memcmp(plain->data(), kPasswordCheckValue.data(), kPasswordCheckValue.size()) == 0;
    } catch (const crypto::cipher_failure_exc_t&) {
      matched = false;
    }
    if (!matched) {
      ++mismatched;
      continue;
    }
    if (derived && cacheable) userKeys.Put(*passwordBytes, *salt, kUserKeyIterations, crypto::enAes256Cbc, derived);
    try {
      const sec_array_ptr_t plainKey = cipher->DecryptBuffer(blob->GetEncryptedKey());
      crypto::key_ptr_t key = read_key(plainKey);
      check_key_fits(*key, *keySet);
      keyset_ptr_t unlocked = keySet->Clone();
      unlocked->AddKey(key);
      return unlocked;
    } catch (const std::exception& e) {
      note_damage(e, true);
    }
  }

  if (damage && (damageAfterMatch || mismatched == 0)) {
    try {
      damage->rethrow();
    } catch (const std::exception& e) {
      throw_damaged(util::str_format("The password record of keyset '%1' is damaged.", keySetId), e);
    }
  }
  if (mismatched == 0) throw exc::runtime_exc_t("Cannot decrypt keyset with user password.");
  CWrongPasswordExc wrong("Cannot decrypt keyset with user password.");
  wrong.add_trace_msg(
      util::str_format("The password matches none of the %1 password record(s) of keyset '%2'.", mismatched, keySetId));
  throw wrong;
}

CKeySetRecovery::found_record_t CKeySetRecovery::FindRepairRecord(const keyset_ptr_t& keySet) {
  const crypto::repair_rec_list_t records = keySet->GetRepairRecords();
  if (records.empty()) throw exc::runtime_exc_t("Keyset does not contain recovery records.");
  for (const crypto::repair_rec_ptr_t& record : records) {
    const std::shared_ptr<crypto::CKeySetId> masterId = record->GetMasterKeySetId();
    if (!masterId) continue;
    keyset_ptr_t master = m_store->Find(*masterId);
    if (master && master->HasKeys()) return {record, master};
  }
  return {};
}

keyset_ptr_t CKeySetRecovery::RecoverWith(const keyset_ptr_t& keySet, master_step_t step) {
  try {
    if (keySet->HasKeys()) return keySet->Clone();
    if (keyset_ptr_t stored = m_store->Find(crypto::CKeySetId::GetOrNull(keySet->GetId())); stored && stored->HasKeys())
      return stored->Clone();
    const found_record_t found = FindRepairRecord(keySet);
    if (!found.record) return nullptr;
    logging::trace_t scope(logging::channels::alg(),
                           util::str_format("Recovering keys for the keyset '%1' (master keyset: '%2')",
                                            keySet->ToString(), found.master->ToString()));
    const crypto::key_ptr_t key = (this->*step)(*found.record, found.master);
    // The key belongs to the key set being unlocked, not to its master.
    check_key_fits(*key, *keySet);
    keyset_ptr_t unlocked = keySet->Clone();
    unlocked->AddKey(key);
    scope.finish_quietly();
    return unlocked;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to recover keyset '%1'.", crypto::CKeySetId::GetOrNull(keySet->GetId()).ToString(),
                            e);
  }
}

keyset_ptr_t CKeySetRecovery::Recover(const keyset_ptr_t& keySet) {
  return RecoverWith(keySet, &CKeySetRecovery::DecryptKeyWithMasterKey);
}

keyset_ptr_t CKeySetRecovery::RecoverOrThrow(const keyset_ptr_t& keySet) {
  keyset_ptr_t unlocked = Recover(keySet);
  if (!unlocked) throw exc::runtime_exc_t("Master key not found for keyset '%1'", keySet->ToString());
  return unlocked;
}

keyset_ptr_t CKeySetRecovery::RecoverAsymmetric(const keyset_ptr_t& keySet) {
  return RecoverWith(keySet, &CKeySetRecovery::DecryptKeyWithPrivateKey);
}

crypto::key_ptr_t CKeySetRecovery::DecryptKeyWithMasterKey(const crypto::CRestoreKeyRepairRec& record,
                                                           const keyset_ptr_t& master) {
  if (!record.GetBlob()) throw exc::runtime_exc_t("The repair record has no blob.");
  const crypto::CRepairRecBlob blob(*record.GetBlob());
  const std::shared_ptr<crypto::ICipherContext> cipher = GetAesContext(master);
  sec_array_ptr_t plain;
  try {
    plain = cipher->DecryptBuffer(blob.GetEncryptedKey());
  } catch (const crypto::cipher_failure_exc_t& e) {
    // The master's key is known to be right: a failing padding check means
    // the record is damaged, which must not read as a wrong password.
    throw_damaged(util::str_format("The repair record cannot be opened with the key of master keyset '%1': the record "
                                   "is damaged.",
                                   crypto::CKeySetId::GetOrNull(master->GetId()).ToString()),
                  e);
  }
  return read_key(plain);
}

crypto::key_ptr_t CKeySetRecovery::DecryptKeyWithPrivateKey(const crypto::CRestoreKeyRepairRec& record,
                                                            const keyset_ptr_t& master) {
  const crypto::key_ptr_t privateKey = master->FindKeyByType(crypto::enPrivateKey);
  if (!privateKey) throw exc::runtime_exc_t("Cannot find private key to recover");
  if (!record.GetBlob()) throw exc::runtime_exc_t("The repair record has no blob.");
  const crypto::CRepairRecBlob blob(*record.GetBlob());
  const sec_array_t& encrypted = *blob.GetEncryptedKey();
  const std::shared_ptr<crypto::IRsaPrivateContext> rsa = GetRsaContext(master, privateKey, master->GetRole());
  if (encrypted.size() > static_cast<std::size_t>(rsa->GetEncryptedSize(0)))
    throw exc::runtime_exc_t("The encrypted key of an RSA repair record is %1 bytes long, more than one RSA block.",
                             static_cast<std::uint64_t>(encrypted.size()));
  const int size = static_cast<int>(encrypted.size());
  sec_array_t plain(static_cast<std::size_t>(rsa->GetEncryptedSize(size)));
  std::int32_t length = 0;
  try {
    length = rsa->PrivateDecrypt(encrypted.data(), size, plain.data());
  } catch (const crypto::openssl::COpenSslExc& e) {
    throw_damaged(util::str_format("The repair record cannot be opened with the private key of master keyset '%1': "
                                   "the record is damaged.",
                                   crypto::CKeySetId::GetOrNull(master->GetId()).ToString()),
                  e);
  }
  return read_key(std::make_shared<sec_array_t>(plain.begin(), plain.begin() + length));
}

std::shared_ptr<crypto::ICipherContext> CKeySetRecovery::GetAesContext(const keyset_ptr_t& master) {
  const crypto::CKeySetId id = crypto::CKeySetId::GetOrNull(master->GetId());
  auto& context = m_aesContexts[id];
  if (!context) context = crypto::CreateCipherContext(master, 1);
  return context;
}

std::shared_ptr<crypto::IRsaPrivateContext> CKeySetRecovery::GetRsaContext(const keyset_ptr_t& master,
                                                                           const crypto::key_ptr_t& privateKey,
                                                                           std::uint32_t role) {
  const crypto::CKeySetId id = crypto::CKeySetId::GetOrNull(master->GetId());
  const auto found = m_rsaContexts.find(id);
  if (found != m_rsaContexts.end()) return found->second;
  std::shared_ptr<crypto::IRsaPrivateContext> context = LoadPrivateKeyContext(privateKey, role);
  m_rsaContexts.emplace(id, context);
  return context;
}

std::shared_ptr<crypto::IRsaPrivateContext> CKeySetRecovery::LoadPrivateKeyContext(const crypto::key_ptr_t& privateKey,
                                                                                   std::uint32_t role) {
  std::shared_ptr<crypto::IRsaPrivateContext> context = CreateRecoveryRsaContext();
  context->ImportPrivateKeyPem(privateKey->GetBlob(), L"TEMP", role, FILETIME{});
  return context;
}

crypto::keyset_collection_ptr_t RecoverKeySetsWithPassword(const crypto::keyset_collection_ptr_t& keySets,
                                                           const std::wstring& password) {
  try {
    CKeySetRecovery recovery(CCommonLibCtx::Instance()->GetRuntimeKeyStore());
    auto result = std::make_shared<crypto::CKeySetCollection>();
    for (const keyset_ptr_t& keySet : keySets->GetList())
      result->PushBack(recovery.RecoverWithPassword(keySet, password));
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to recover collection of the keysets using provided password.", e);
  }
}

crypto::keyset_collection_ptr_t RecoverKeySets(const crypto::keyset_collection_ptr_t& keySets) {
  auto restore = std::make_shared<crypto::CRestoreKeySetCollection>();
  for (const keyset_ptr_t& keySet : keySets->GetList()) restore->AddKeySet(keySet);
  return RecoverRestoreKeySets(restore);
}

namespace {

using recover_step_t = keyset_ptr_t (CKeySetRecovery::*)(const keyset_ptr_t&);

// Walks the auxiliary list, then the pending list, until a round unlocks
// nothing; every key set unlocked is a master for those after it.
crypto::keyset_collection_ptr_t recover_in_rounds(CKeySetRecovery& recovery, std::list<keyset_ptr_t> pending,
                                                  std::list<keyset_ptr_t> auxiliary, recover_step_t step) {
  auto result = std::make_shared<crypto::CKeySetCollection>();
  for (;;) {
    if (pending.empty()) return result;
    bool progress = false;
    for (auto it = auxiliary.begin(); it != auxiliary.end();) {
      if (keyset_ptr_t unlocked = (recovery.*step)(*it)) {
        recovery.GetStore()->Add(unlocked);
        it = auxiliary.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
    for (auto it = pending.begin(); it != pending.end();) {
      if (keyset_ptr_t unlocked = (recovery.*step)(*it)) {
        recovery.GetStore()->Add(unlocked);
        result->PushBack(unlocked);
        it = pending.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
    if (progress) continue;
    for (const keyset_ptr_t& keySet : pending)
      logging::channels::alg().error("Master key not found for keyset '%1'", keySet->ToString());
    throw exc::runtime_exc_t("Unable to recover %1 keyset(s)", static_cast<std::uint64_t>(pending.size()));
  }
}

}  // namespace

crypto::keyset_collection_ptr_t RecoverRestoreKeySets(const crypto::restore_collection_ptr_t& keySets) {
  try {
    CKeySetRecovery recovery(CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Clone());
    const auto& first = keySets->GetKeySets().GetList();
    const auto& aux = keySets->GetAuxKeySets().GetList();
    return recover_in_rounds(recovery, std::list<keyset_ptr_t>(first.begin(), first.end()),
                             std::list<keyset_ptr_t>(aux.begin(), aux.end()), &CKeySetRecovery::Recover);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to recover collection of keysets.", e);
  }
}

crypto::keyset_collection_ptr_t RecoverAsymmetricKeySets(const crypto::keyset_collection_ptr_t& keySets) {
  try {
    CKeySetRecovery recovery(CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Clone());
    const auto& list = keySets->GetList();
    return recover_in_rounds(recovery, std::list<keyset_ptr_t>(list.begin(), list.end()), {},
                             &CKeySetRecovery::RecoverAsymmetric);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to recover collection of asymmetric keysets.", e);
  }
}

}  // namespace alglib::crypter
