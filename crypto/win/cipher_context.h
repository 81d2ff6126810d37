// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/cipher_context.h"
#include "crypto/win/crypto_api.h"

namespace crypto::win {

// AES-256-CBC through CryptoAPI, bound to one key set, with or without
// PKCS#5 padding. Every buffer operation works on a duplicate of the
// context key, so each starts a new chain from the key's IV; a stream keeps
// its own duplicate from start to finish. Makes key sets from random bytes
// or from a password (PBKDF2-HMAC-SHA1, 10000 iterations). Buffer operations
// may run on several threads at once; key making and streams one at a time.
class CWinCipherContext : public ICipherContext, public IStreamChiperContext {
 public:
  static constexpr std::uint32_t kSaltSize = 64;

  // A context without a key, for making key sets.
  explicit CWinCipherContext(bool padding);
  CWinCipherContext(const std::shared_ptr<CKeySet>& keySet, bool padding);
  ~CWinCipherContext() override;
  CWinCipherContext(const CWinCipherContext&) = delete;
  CWinCipherContext& operator=(const CWinCipherContext&) = delete;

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
  // On failure the context keeps the key it had.
  std::shared_ptr<CKeySet> GenerateRandomKey(const std::wstring& text, std::uint32_t role) override;
  std::shared_ptr<CKeySet> GenerateUserKey(const sec_array_t& password, const std::wstring& text,
                                           sec_array_ptr_t& salt) override;

  std::size_t GetStreamBufferSize(std::size_t size) override;
  void StartEncryption() override;
  std::size_t EncryptStream(const char* in, std::size_t size, char* out) override;
  // A failed finish drops the stream: it must be started again.
  std::size_t FinishEncryption(const char* in, std::size_t size, char* out) override;
  void StartDecryption() override;
  std::size_t DecryptStream(const char* in, std::size_t size, char* out) override;
  std::size_t FinishDecryption(const char* in, std::size_t size, char* out) override;

  // A duplicate of the context key, for callers that drive CryptoAPI themselves.
  crypto_key_ptr_t DuplicateKey() const;

 private:
  const CProvider& GetProvider() const;
  const CCryptoKey& GetKey() const;
  const CAlgInfo& GetInfo() const;
  // A new key on the provider with the IV, CBC and (with padding) PKCS#5 set.
  crypto_key_ptr_t ImportKey(const sec_array_t& key, const sec_array_t& iv) const;
  void SetUpKey(CCryptoKey& key, const sec_array_t& iv) const;
  std::shared_ptr<CKeySet> MakeKeySet(const sec_array_ptr_t& key, const sec_array_ptr_t& iv, const std::wstring& text,
                                      std::uint32_t role) const;
  // Encrypts in place in out, which holds room bytes.
  std::size_t EncryptPiece(CCryptoKey& key, const char* in, std::size_t size, char* out, bool final,
                           std::size_t room);
  std::size_t DecryptPiece(CCryptoKey& key, const char* in, std::size_t size, char* out, bool final);

  bool m_padding;
  std::shared_ptr<CAlgInfo> m_algInfo;
  provider_ptr_t m_provider;
  crypto_key_ptr_t m_key;
  crypto_key_ptr_t m_encryptKey;
  crypto_key_ptr_t m_decryptKey;
};

// The factories of crypto_factories.h for this build.
std::shared_ptr<ICipherContext> CreateCipherContext();
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option);
std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet);
std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option);

}  // namespace crypto::win
