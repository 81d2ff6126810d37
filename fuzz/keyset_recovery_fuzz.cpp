// SPDX-License-Identifier: GPL-3.0-or-later
// Key-set recovery through a master key set: a locked key set's repair
// record is opened with the master's AES key or RSA private key and the key
// record inside is read. The first byte picks the master (AES for modes 0-2,
// RSA for 3-5), what the rest is (0/3: the plain key record, which this
// target encrypts, so the fuzzer reaches the record reader; 1/4: the
// encrypted key; 2/5: the whole repair-record blob) and, with bit 7, an RSA
// key set to unlock instead of an AES one.
// A failure must be one of the program's exceptions and never the OpenSSL
// one (callers read that as a wrong password: a master that is known to be
// right meets a damaged record, not a wrong key); a recovered key is the
// record that was encrypted, and the locked key set stays locked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypto_factories.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/repair_rec_blob.h"
#include "crypto/runtime_key_store.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

struct masters_t {
  crypto::keyset_ptr_t aes = fuzzsupport::aes_keyset(0x20);
  crypto::keyset_ptr_t rsa = fuzzsupport::rsa_keyset();
  std::shared_ptr<crypto::ICipherContext> aesCipher = crypto::openssl::CreateCipherContext(aes, 1);
  crypto::openssl::CRsaPublicKeyContext rsaPublic;
  std::shared_ptr<crypto::CRuntimeKeyStore> store = std::make_shared<crypto::CRuntimeKeyStore>();

  masters_t() {
    rsaPublic.InitFromKeySet(rsa);
    store->Add(aes);
    store->Add(rsa);
  }
};

crypto::sec_array_ptr_t secure(const std::string& bytes) {
  return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end());
}

crypto::sec_array_ptr_t blob_of(const crypto::sec_array_ptr_t& encryptedKey) {
  return crypto::CRepairRecBlob(encryptedKey, nullptr, nullptr).ToBlob();
}

std::string serialized(const crypto::CKey& key) {
  io::mem_stream_tt<> out;
  key.Serialize(out);
  return std::string(out.get_buffer()->begin(), out.get_buffer()->end());
}

// A recovered key set must hold exactly the key that was sealed.
void check_unlocked(const crypto::keyset_ptr_t& unlocked, const crypto::keyset_ptr_t& locked, bool sealedHere,
                    const std::string& plain) {
  check(!locked->HasKeys());
  if (!unlocked) return;
  check(unlocked != locked && unlocked->GetKeys().size() == 1);
  check(unlocked->GetId()->Equals(*locked->GetId()));
  if (sealedHere) check(plain.rfind(serialized(*unlocked->GetKeys()[0]), 0) == 0);
}

template <class F>
void expect_clean(F&& call) {
  try {
    call();
  } catch (const crypto::openssl::COpenSslExc&) {
    check(false);
  } catch (const exc::exc_base_t&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  static masters_t masters;
  if (size == 0) return 0;
  // One per input, as one recovery call has one: it caches a cipher per master.
  alglib::crypter::CKeySetRecovery recovery(masters.store);
  const int mode = (data[0] & 0x7F) % 6;
  const bool rsaMaster = mode >= 3;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  crypto::sec_array_ptr_t blob;
  switch (mode % 3) {
    case 0:
      if (rsaMaster) {
        // One RSA block: the modulus less the PKCS #1 padding.
        const auto modulus = static_cast<std::size_t>(masters.rsaPublic.GetEncryptedSize(0));
        rest.resize(std::min<std::size_t>(rest.size(), modulus - 11));
        std::string sealed(modulus, '\0');
        const std::uint32_t length =
            masters.rsaPublic.PublicEncrypt(rest.data(), static_cast<int>(rest.size()), sealed.data());
        sealed.resize(length);
        blob = blob_of(secure(sealed));
      } else {
        blob = blob_of(masters.aesCipher->EncryptBuffer(secure(rest)));
      }
      break;
    case 1:
      blob = blob_of(secure(rest));
      break;
    default:
      blob = secure(rest);
      break;
  }
  const crypto::keyset_ptr_t& master = rsaMaster ? masters.rsa : masters.aes;
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x77);
  const auto locked = std::make_shared<crypto::CKeySet>(
      std::make_shared<crypto::CKeySetId>(raw), (data[0] & 0x80) ? crypto::enRsa : crypto::enAes256Cbc, L"locked",
      crypto::enSessionRole, crypto::key_list_t{}, crypto::repair_rec_list_t{}, FILETIME{});
  locked->AddRepairRecord(master->GetId(), blob);
  const crypto::CRestoreKeyRepairRec& record = *locked->GetRepairRecords()[0];

  expect_clean([&] {
    if (rsaMaster)
      recovery.DecryptKeyWithPrivateKey(record, master);
    else
      recovery.DecryptKeyWithMasterKey(record, master);
  });
  // Both steps whatever the master: a record may name a master of the other
  // kind, and the restore unlocks every key set through the AES step.
  expect_clean([&] { check_unlocked(recovery.Recover(locked), locked, !rsaMaster && mode % 3 == 0, rest); });
  expect_clean([&] { check_unlocked(recovery.RecoverAsymmetric(locked), locked, rsaMaster && mode % 3 == 0, rest); });
  return 0;
}
