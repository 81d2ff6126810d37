// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the key records, key sets and their collections, repair records,
// encrypted blocks, key recovery and key import, all under the fixed test
// keys of fuzz/support/fuzz_keys.h. Everything but the RSA-sealed seeds
// (random padding) comes out the same on every run.
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "core/util/buf_writer.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset_collection.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/repair_rec_blob.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "fuzz/support/fuzz_keys.h"

namespace fuzzseeds {
namespace {

// The storage key set (AES, 0x10), the RSA master key set, and a session
// key set locked by the storage key set and by a password record.
struct crypto_material_t {
  crypto_material_t() {
    io::mem_stream_tt<crypto::sec_array_t> keyRecordStream;
    session->GetKeys()[0]->Serialize(keyRecordStream);
    keyRecord = keyRecordStream.get_buffer();
    sealed = storageCipher->EncryptBuffer(keyRecord);
    locked = session->CloneWithoutSecrets();
    locked->AddRepairRecord(storage->GetId(), crypto::CRepairRecBlob(sealed, nullptr, nullptr).ToBlob());
    locked->AddRepairRecord(crypto::CKeySetId::MakeSharedNull(), crypto::CRepairRecBlob(sealed, check, salt).ToBlob());
    rsaPublic.InitFromKeySet(rsa);
  }

  const crypto::keyset_ptr_t storage = fuzzsupport::aes_keyset(0x10);
  const crypto::keyset_ptr_t rsa = fuzzsupport::rsa_keyset();
  const std::shared_ptr<crypto::ICipherContext> storageCipher = crypto::openssl::CreateCipherContext(storage, 1);
  const crypto::keyset_ptr_t session = fuzzsupport::aes_keyset(0x50, crypto::enSessionRole);
  const std::shared_ptr<crypto::byte_array_t> check = std::make_shared<crypto::byte_array_t>(16, '\x0C');
  const crypto::sec_array_ptr_t salt = secure(std::string(64, '\x5A'));
  // The session key's record, and the record sealed by the storage key set.
  crypto::sec_array_ptr_t keyRecord;
  crypto::sec_array_ptr_t sealed;
  crypto::keyset_ptr_t locked;
  crypto::openssl::CRsaPublicKeyContext rsaPublic;
};

void crypto_records_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  seeds.add("key", 0, written([&](auto& out) { m.storage->GetKeys()[0]->Serialize(out); }));
  seeds.add("keyset-id", 1, written([&](auto& out) { m.storage->GetId()->Serialize(out); }));
  seeds.add("repair-record", 2, written([&](auto& out) { m.locked->GetRepairRecords()[0]->Serialize(out); }));
  seeds.add("keyset", 3, written([&](auto& out) { m.locked->Serialize(out); }));
  seeds.add("keyset-rsa", 3, written([&](auto& out) { m.rsa->Serialize(out); }));
  crypto::CKeySetCollection collection;
  collection.PushBack(m.locked);
  collection.PushBack(m.storage->CloneWithoutSecrets());
  seeds.add("keyset-collection", 4, written([&](auto& out) { collection.Serialize(out); }));
  crypto::CRestoreKeySetCollection restore;
  restore.AddKeySet(m.locked);
  restore.AddAuxKeySet(m.storage->CloneWithoutSecrets());
  seeds.add("restore-collection-split", 5, written([&](auto& out) { restore.Serialize(out, 1); }));
  seeds.add("restore-collection", 6, written([&](auto& out) { restore.Serialize(out, 0); }));
  seeds.add("aes-key-iv", 7, str(m.storage->GetKeys()[0]->GetBlob()));
  seeds.add("repair-blob", 8, str(*crypto::CRepairRecBlob(m.sealed, m.check, m.salt).ToBlob()));
  seeds.add("public-keyset", 9, str(*m.rsaPublic.SerializePublicKeySet()));
  // 130: case 9 with bit 7, the DER form.
  seeds.add("public-key-der", 130, str(*m.rsaPublic.GetPublicKeyBuffer(crypto::enRsaDer)));
  cnt::CBufWriter blocks;
  blocks.WriteInt32(-5);
  blocks.WriteUInt64(3);
  for (const std::uint64_t block : {7ULL, 9ULL, 1ULL << 33}) blocks.WriteUInt64(block);
  seeds.add("blocks-vector", 10, str(*blocks.GetDataCopy()));
}

// Both repair-record classes read the one layout.
void repair_rec_blob_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  seeds.add("key-only", str(*crypto::CRepairRecBlob(m.sealed, nullptr, nullptr).ToBlob()));
  seeds.add("password-record", str(*crypto::CRepairRecBlob(m.sealed, m.check, m.salt).ToBlob()));
}

// Padding and piece size, then ciphertext under key 0x10.
void aes_decrypt_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  const auto unpadded = crypto::openssl::CreateCipherContext(m.storage, 0);
  for (const std::string& plain : {std::string(), sample_text(100), sample_mixed(2048)}) {
    const std::string size = std::to_string(plain.size());
    seeds.add("padded-" + size, 1 | (15 << 1), str(*m.storageCipher->EncryptBuffer(secure(plain))));
    if (plain.size() % 16 == 0)
      seeds.add("unpadded-" + size, 0 | (63 << 1), str(*unpadded->EncryptBuffer(secure(plain))));
  }
}

// Input key set, target key set, padding, content. Indexes into the
// target's key sets: 0 plain, 1 key 0x10, 2 key 0x40.
void block_crypter_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  const auto unpadded = crypto::openssl::CreateCipherContext(m.storage, 0);
  const auto metaCipher = crypto::openssl::CreateCipherContext(fuzzsupport::aes_keyset(0x40, crypto::enMetaRole), 1);
  const std::string block = sample_mixed(1024);
  const std::string underStorage = str(*m.storageCipher->EncryptBuffer(secure(block)));
  seeds.add("decrypt", std::string{1, 0, 1} + underStorage);
  seeds.add("re-encrypt", std::string{1, 2, 1} + underStorage);
  seeds.add("encrypt", std::string{0, 1, 1} + block);
  seeds.add("decrypt-meta", std::string{2, 0, 1} + str(*metaCipher->EncryptBuffer(secure(block))));
  seeds.add("decrypt-unpadded", std::string{1, 0, 0} + str(*unpadded->EncryptBuffer(secure(block))));
  seeds.add("unknown-keyset", std::string{6, 0, 1} + underStorage);
}

// Mode, then the plain key record (modes 0 and 3), the sealed key (1 and 4)
// or the whole blob (2 and 5).
void keyset_recovery_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  const std::string record = str(*m.keyRecord);
  seeds.add("aes-master-key-record", 0, record);
  seeds.add(
      "aes-master-sealed-key", 1,
      str(*crypto::openssl::CreateCipherContext(fuzzsupport::aes_keyset(0x20), 1)->EncryptBuffer(secure(record))));
  seeds.add("aes-master-blob", 2, str(*crypto::CRepairRecBlob(m.sealed, nullptr, nullptr).ToBlob()));
  seeds.add("rsa-master-key-record", 3, record);
  io::mem_stream_tt<crypto::sec_array_t> pemRecord;
  crypto::CKey(crypto::enPrivateKey, m.rsa->FindKeyByType(crypto::enPrivateKey)->GetBlob()).Serialize(pemRecord);
  seeds.add("aes-master-rsa-keyset", 0x80, str(*pemRecord.get_buffer()));
  std::string rsaSealed(static_cast<std::size_t>(m.rsaPublic.GetEncryptedSize(0)), '\0');
  rsaSealed.resize(m.rsaPublic.PublicEncrypt(record.data(), static_cast<int>(record.size()), rsaSealed.data()));
  seeds.add("rsa-master-sealed-key", 4, rsaSealed);
  seeds.add("rsa-master-blob", 5, str(*crypto::CRepairRecBlob(secure(rsaSealed), nullptr, nullptr).ToBlob()));
}

// Form, then the key text.
void rsa_pem_seeds(const seeds_t& seeds) {
  crypto_material_t m;
  const std::string privatePem = fuzzsupport::kRsaTestKeyPem;
  const std::string publicPem = str(*m.rsaPublic.GetPublicKeyBuffer(crypto::enRsaPem));
  seeds.add("private", 0, privatePem);
  seeds.add("private-with-id", 1, privatePem);
  seeds.add("private-and-public", 0, privatePem + publicPem);
  seeds.add("public", 2, publicPem);
  seeds.add("public-in-keyset", 3, publicPem);
  crypto::openssl::CRsaPrivateKeyContext der;
  der.ImportPrivateKeyPem(crypto::sec_array_t(privatePem.begin(), privatePem.end()), L"", 0, FILETIME{});
  seeds.add("private-der", 0, str(*der.GetPrivateKeyBuffer(crypto::enRsaDer)));
}

const registration_t registration{
    {"crypto_records_fuzz", crypto_records_seeds},   {"repair_rec_blob_fuzz", repair_rec_blob_seeds},
    {"aes_decrypt_fuzz", aes_decrypt_seeds},         {"block_crypter_fuzz", block_crypter_seeds},
    {"keyset_recovery_fuzz", keyset_recovery_seeds}, {"rsa_pem_fuzz", rsa_pem_seeds}};

}  // namespace
}  // namespace fuzzseeds
