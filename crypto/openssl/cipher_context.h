// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/keyset_id.h"
#include "crypto/cipher_context.h"
#include "crypto/key_id_salt.h"
#include "crypto/sec_buffer.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace crypto {
class CAesKeyIVBlob;
}

namespace crypto::openssl {

using crypto::kKeyIdSalt;

// The OpenSSL cipher of an algorithm code: AES-256-CBC for 0, none for any
// other code.
class CEvpCipher {
 public:
  explicit CEvpCipher(std::uint32_t algorithm);
  ~CEvpCipher();
  CEvpCipher(const CEvpCipher&) = delete;
  CEvpCipher& operator=(const CEvpCipher&) = delete;

  const evp_cipher_st* GetCipher() const { return m_cipher; }
  const std::shared_ptr<CAlgInfo>& GetAlgInfo() const { return m_algInfo; }
  // enAESIVKey for AES, enUnknownKey otherwise.
  std::int32_t GetKeyType() const;

 private:
  evp_cipher_st* m_cipher = nullptr;
  std::shared_ptr<CAlgInfo> m_algInfo;
};

// AES-256-CBC on OpenSSL's EVP interface, bound to one key set, with or
// without PKCS#7 padding. Buffers are separate messages; a stream is one
// chain. Each direction keeps one OpenSSL context, so a buffer operation
// ends a stream of the same direction. Makes key sets from random bytes or
// from a password (PBKDF2-HMAC-SHA1, 10000 iterations). Not synchronised:
// one thread at a time.
class COpenSslCipherContext : public ICipherContext, public IStreamChiperContext {
 public:
  static constexpr int kPbkdf2Iterations = 10000;
  static constexpr std::size_t kSaltSize = 64;

  // With a null key set the context has no cipher.
  COpenSslCipherContext(std::shared_ptr<CKeySet> keySet, int padding);
  // No key set: for making keys.
  COpenSslCipherContext(std::uint32_t algorithm, int padding);
  ~COpenSslCipherContext() override;
  COpenSslCipherContext(const COpenSslCipherContext&) = delete;
  COpenSslCipherContext& operator=(const COpenSslCipherContext&) = delete;

  std::uint32_t EncryptBuffer(const char* in, int size, char* out) override;
  sec_array_ptr_t EncryptBuffer(const sec_array_ptr_t& in) override;
  byte_array_ptr_t EncryptBuffer(const byte_array_ptr_t& in) override;
  // Without padding the size must be a multiple of the block size.
  std::uint32_t DecryptBuffer(const char* in, std::uint32_t size, char* out) override;
  sec_array_ptr_t DecryptBuffer(const sec_array_ptr_t& in) override;
  byte_array_ptr_t DecryptBuffer(const byte_array_ptr_t& in) override;
  std::int64_t GetEncryptedSize(int size) override;
  std::shared_ptr<CAlgInfo> GetAlgInfo() override;
  bool IsPaddingOn() override { return m_padding; }
  std::shared_ptr<CKeySet> GenerateRandomKey(const std::wstring& text, std::uint32_t role) override;
  std::shared_ptr<CKeySet> GenerateUserKey(const sec_array_t& password, const std::wstring& text,
                                           sec_array_ptr_t& salt) override;

  std::size_t GetStreamBufferSize(std::size_t size) override;
  void StartEncryption() override;
  std::size_t EncryptStream(const char* in, std::size_t size, char* out) override;
  std::size_t FinishEncryption(const char* in, std::size_t size, char* out) override;
  void StartDecryption() override;
  std::size_t DecryptStream(const char* in, std::size_t size, char* out) override;
  std::size_t FinishDecryption(const char* in, std::size_t size, char* out) override;

  std::shared_ptr<CKeySet> GetKeySet() const { return m_keySet; }
  // The key and IV of the bound key set, read and checked once.
  std::shared_ptr<CAesKeyIVBlob> GetKeyIV();
  // MD5 of SHA-256 of the key bytes followed by kKeyIdSalt; the IV takes no part.
  static std::shared_ptr<CKeySetId> CalcKeyId(const sec_array_t& key);
  std::shared_ptr<CKeySet> MakeAesKeySet(const sec_array_ptr_t& key, const sec_array_ptr_t& iv,
                                         const std::wstring& text, std::uint32_t role);

 private:
  evp_cipher_ctx_st* GetEncryptContext();
  evp_cipher_ctx_st* GetDecryptContext();
  const CEvpCipher& GetEvpCipher() const;
  void InitEncrypt();
  void InitDecrypt();
  template <class Array>
  std::shared_ptr<Array> EncryptArray(const std::shared_ptr<Array>& in);
  template <class Array>
  std::shared_ptr<Array> DecryptArray(const std::shared_ptr<Array>& in);

  evp_cipher_ctx_st* m_encryptContext = nullptr;
  evp_cipher_ctx_st* m_decryptContext = nullptr;
  std::shared_ptr<CKeySet> m_keySet;
  std::shared_ptr<CAesKeyIVBlob> m_keyIv;
  std::shared_ptr<CEvpCipher> m_cipher;
  const bool m_padding;
  // A stream step is refused unless its direction was started and not
  // ended by a buffer operation since.
  bool m_encryptStreamOpen = false;
  bool m_decryptStreamOpen = false;
};

}  // namespace crypto::openssl
