// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/keyset_id.h"
#include "crypto/cipher_context.h"
#include "crypto/sec_buffer.h"

struct evp_pkey_st;

namespace crypto::openssl {

// The identifier of an RSA key set: MD5 of the public key's bytes as given
// (the PEM text for key sets). "Invalid RSA public key buffer." when empty.
std::shared_ptr<CKeySetId> KeySetIdOfPublicKey(const sec_array_t& publicKey);

// One RSA private key on OpenSSL's EVP interface. Private keys are written
// as PKCS #1 RSAPrivateKey (traditional PEM or DER), public keys as
// SubjectPublicKeyInfo. Not synchronised: one thread at a time.
class CRsaPrivateKeyContext : public IRsaPrivateContext {
 public:
  static constexpr int kDefaultBits = 4096;

  CRsaPrivateKeyContext() = default;
  CRsaPrivateKeyContext(int bits, int padding) : m_bits(bits), m_padding(padding) {}
  CRsaPrivateKeyContext(int bits, int padding, int revert) : m_bits(bits), m_padding(padding), m_revert(revert) {}
  ~CRsaPrivateKeyContext() override;
  CRsaPrivateKeyContext(const CRsaPrivateKeyContext&) = delete;
  CRsaPrivateKeyContext& operator=(const CRsaPrivateKeyContext&) = delete;

  std::shared_ptr<CKeySet> GenerateKeys(const std::wstring& text, std::uint32_t role) override;
  // Reads the first private key of the text; anything after it is ignored.
  std::shared_ptr<CKeySet> ImportPrivateKeyPem(const sec_array_t& pem, const std::wstring& text, std::uint32_t role,
                                               const FILETIME& time) override;
  std::shared_ptr<CKeySet> ImportPrivateKeyPemWithId(const byte_array_t& id, const sec_array_t& pem,
                                                     const std::wstring& text, std::uint32_t role,
                                                     const FILETIME& time) override;
  std::shared_ptr<CKeySet> CreateKeySet(const byte_array_t& id, const std::wstring& text, std::uint32_t role,
                                        const FILETIME& time) override;
  sec_array_ptr_t GetPrivateKeyBuffer(int format) override;
  sec_array_ptr_t GetPublicKeyBuffer(int format) override;
  std::int32_t GetEncryptedSize(int size) override;
  std::int32_t PrivateDecrypt(const void* in, int size, void* out) override;
  std::uint32_t Sign(const void* message, int size, void* signature) override;
  void Reset() override;

  bool IsInitialized() const { return m_key != nullptr; }

 private:
  std::shared_ptr<CKeySet> BuildKeySet(const std::wstring& text, std::uint32_t role, const FILETIME& time);
  void ReadPrivateKey(const sec_array_t& pem);
  evp_pkey_st* RequireKey() const;

  evp_pkey_st* m_key = nullptr;
  int m_bits = kDefaultBits;
  int m_padding = enRsaPkcs1;
  int m_revert = enRsaReversed;
};

// One RSA public key with the identity (text, role, time, id) of the key
// set it stands for. Not synchronised: one thread at a time.
class CRsaPublicKeyContext : public IRsaPublicContext {
 public:
  CRsaPublicKeyContext() = default;
  explicit CRsaPublicKeyContext(int padding) : m_padding(padding) {}
  CRsaPublicKeyContext(int padding, int revert) : m_padding(padding), m_revert(revert) {}
  ~CRsaPublicKeyContext() override;
  CRsaPublicKeyContext(const CRsaPublicKeyContext&) = delete;
  CRsaPublicKeyContext& operator=(const CRsaPublicKeyContext&) = delete;

  void InitFromKeySet(const std::shared_ptr<CKeySet>& keySet) override;
  void ImportPublicKeyPem(const sec_array_t& pem, const std::wstring& text, std::uint32_t role,
                          const FILETIME& time) override;
  void ImportPublicKeyDer(const sec_array_t& der, const std::wstring& text, const FILETIME& time) override;
  sec_array_ptr_t GetPublicKeyBuffer(int format) override;
  std::int32_t GetEncryptedSize(int size) override;
  std::uint32_t PublicEncrypt(const void* in, int size, void* out) override;
  bool Verify(const void* message, int size, const void* signature, unsigned signatureSize) override;
  void Reset() override;
  std::shared_ptr<CKeySetId> GetKeySetId() override;
  std::wstring GetText() override { return m_text; }
  std::uint32_t GetRole() override { return m_role; }
  FILETIME GetTime() override { return m_time; }
  sec_array_ptr_t SerializePublicKeySet() override;
  std::shared_ptr<CKeySet> MakeKeySet() override;
  void DeserializePublicKeySet(const sec_array_ptr_t& buffer) override;
  bool IsInitialized() override { return m_key != nullptr; }

 private:
  evp_pkey_st* RequireKey() const;

  evp_pkey_st* m_key = nullptr;
  std::wstring m_text;
  std::uint32_t m_role = 0;
  FILETIME m_time{};
  std::shared_ptr<CKeySetId> m_id;
  int m_padding = enRsaPkcs1;
  int m_revert = enRsaReversed;
};

}  // namespace crypto::openssl
