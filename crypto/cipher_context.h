// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/filetime.h"
#include "crypto/sec_buffer.h"

namespace crypto {

class CAlgInfo;
class CKeySet;
class CKeySetId;

// A symmetric cipher bound to one key set. Each buffer is one message,
// started afresh from the key set's key and IV. One thread at a time.
class ICipherContext {
 public:
  virtual ~ICipherContext() = default;
  // `out` holds GetEncryptedSize(size) bytes; returns the bytes written.
  virtual std::uint32_t EncryptBuffer(const char* in, int size, char* out) = 0;
  virtual sec_array_ptr_t EncryptBuffer(const sec_array_ptr_t& in) = 0;
  virtual byte_array_ptr_t EncryptBuffer(const byte_array_ptr_t& in) = 0;
  // `out` holds size bytes; returns the plain length.
  virtual std::uint32_t DecryptBuffer(const char* in, std::uint32_t size, char* out) = 0;
  virtual sec_array_ptr_t DecryptBuffer(const sec_array_ptr_t& in) = 0;
  virtual byte_array_ptr_t DecryptBuffer(const byte_array_ptr_t& in) = 0;
  virtual std::int64_t GetEncryptedSize(int size) = 0;
  virtual std::shared_ptr<CAlgInfo> GetAlgInfo() = 0;
  virtual bool IsPaddingOn() = 0;
  // Both bind the new key set to the context and return it.
  virtual std::shared_ptr<CKeySet> GenerateRandomKey(const std::wstring& text, std::uint32_t role) = 0;
  // An empty salt (null or no bytes) is replaced by a new random 64-byte salt
  // stored in `salt` for the caller.
  virtual std::shared_ptr<CKeySet> GenerateUserKey(const sec_array_t& password, const std::wstring& text,
                                                   sec_array_ptr_t& salt) = 0;
};

// One cipher chain across many calls: Start, any number of steps, Finish.
// Each call writes whole blocks only. Released through the owning shared
// pointer of the object, hence no virtual destructor here.
class IStreamChiperContext {
 public:
  // 16 × (size / 16 + 1): the output room callers reserve for one call.
  virtual std::size_t GetStreamBufferSize(std::size_t size) = 0;
  virtual void StartEncryption() = 0;
  virtual std::size_t EncryptStream(const char* in, std::size_t size, char* out) = 0;
  virtual std::size_t FinishEncryption(const char* in, std::size_t size, char* out) = 0;
  virtual void StartDecryption() = 0;
  virtual std::size_t DecryptStream(const char* in, std::size_t size, char* out) = 0;
  virtual std::size_t FinishDecryption(const char* in, std::size_t size, char* out) = 0;

 protected:
  ~IStreamChiperContext() = default;
};

// Key buffer formats, RSA paddings and byte orders of the RSA contexts.
enum ERsaKeyFormat : int { enRsaDer = 1, enRsaPem = 2 };
enum ERsaPadding : int { enRsaPkcs1 = 1, enRsaOaep = 2 };
// 0: every ciphertext is reversed end for end; 1: OpenSSL's order.
enum ERsaByteOrder : int { enRsaReversed = 0, enRsaNative = 1 };

// Holds one RSA private key: generates, imports, exports, decrypts, signs.
class IRsaPrivateContext {
 public:
  virtual ~IRsaPrivateContext() = default;
  virtual std::shared_ptr<CKeySet> GenerateKeys(const std::wstring& text, std::uint32_t role) = 0;
  virtual std::shared_ptr<CKeySet> ImportPrivateKeyPem(const sec_array_t& pem, const std::wstring& text,
                                                       std::uint32_t role, const FILETIME& time) = 0;
  virtual std::shared_ptr<CKeySet> ImportPrivateKeyPemWithId(const byte_array_t& id, const sec_array_t& pem,
                                                             const std::wstring& text, std::uint32_t role,
                                                             const FILETIME& time) = 0;
  virtual std::shared_ptr<CKeySet> CreateKeySet(const byte_array_t& id, const std::wstring& text, std::uint32_t role,
                                                const FILETIME& time) = 0;
  virtual sec_array_ptr_t GetPrivateKeyBuffer(int format) = 0;
  virtual sec_array_ptr_t GetPublicKeyBuffer(int format) = 0;
  virtual std::int32_t GetEncryptedSize(int size) = 0;
  // `out` holds the modulus length; returns the plain length.
  virtual std::int32_t PrivateDecrypt(const void* in, int size, void* out) = 0;
  // PKCS #1 v1.5 over the SHA-1 of the message; `signature` holds the
  // modulus length.
  virtual std::uint32_t Sign(const void* message, int size, void* signature) = 0;
  virtual void Reset() = 0;
};

// Holds one RSA public key and the identity of the key set it stands for.
class IRsaPublicContext {
 public:
  virtual ~IRsaPublicContext() = default;
  virtual void InitFromKeySet(const std::shared_ptr<CKeySet>& keySet) = 0;
  virtual void ImportPublicKeyPem(const sec_array_t& pem, const std::wstring& text, std::uint32_t role,
                                  const FILETIME& time) = 0;
  virtual void ImportPublicKeyDer(const sec_array_t& der, const std::wstring& text, const FILETIME& time) = 0;
  virtual sec_array_ptr_t GetPublicKeyBuffer(int format) = 0;
  virtual std::int32_t GetEncryptedSize(int size) = 0;
  virtual std::uint32_t PublicEncrypt(const void* in, int size, void* out) = 0;
  // A wrong signature gives false.
  virtual bool Verify(const void* message, int size, const void* signature, unsigned signatureSize) = 0;
  virtual void Reset() = 0;
  virtual std::shared_ptr<CKeySetId> GetKeySetId() = 0;
  virtual std::wstring GetText() = 0;
  virtual std::uint32_t GetRole() = 0;
  virtual FILETIME GetTime() = 0;
  virtual sec_array_ptr_t SerializePublicKeySet() = 0;
  virtual std::shared_ptr<CKeySet> MakeKeySet() = 0;
  virtual void DeserializePublicKeySet(const sec_array_ptr_t& buffer) = 0;
  virtual bool IsInitialized() = 0;
};

}  // namespace crypto
