// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/keyset_id.h"
#include "core/exc/win_sys_exc.h"
#include "crypto/sec_buffer.h"

// The Windows build's encryption goes through the system: CryptoAPI for
// providers, keys and hashes, CNG for PBKDF2. Handles are held as plain
// integers and pointers so that callers need not include <wincrypt.h>.
// None of these objects locks; a key or hash is used by one thread at a time.
namespace crypto::win {

using prov_handle_t = std::uintptr_t;  // HCRYPTPROV
using key_handle_t = std::uintptr_t;   // HCRYPTKEY
using hash_handle_t = std::uintptr_t;  // HCRYPTHASH

constexpr std::uint32_t kAlgAes256 = 0x6610;  // CALG_AES_256
constexpr std::uint32_t kAlgMd5 = 0x8003;     // CALG_MD5
constexpr std::uint32_t kAlgSha256 = 0x800C;  // CALG_SHA_256
constexpr std::uint32_t kParamIv = 1;         // KP_IV
constexpr std::uint32_t kParamPadding = 3;    // KP_PADDING
constexpr std::uint32_t kParamMode = 4;       // KP_MODE
constexpr std::uint32_t kModeCbc = 1;         // CRYPT_MODE_CBC
constexpr std::uint32_t kPaddingPkcs5 = 1;    // PKCS5_PADDING
constexpr std::uint32_t kExportable = 1;      // CRYPT_EXPORTABLE
constexpr std::uint32_t kPbkdf2Iterations = 10000;

// A failed CryptoAPI or CNG call; a copy made for another thread is one too.
class CCryptoApiExc : public exc::win_sys_exc_t {
 public:
  using exc::win_sys_exc_t::win_sys_exc_t;
  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

class CProvider {
 public:
  explicit CProvider(prov_handle_t handle) : m_handle(handle) {}
  ~CProvider();
  CProvider(const CProvider&) = delete;
  CProvider& operator=(const CProvider&) = delete;
  // "Cryptographic Service Provider is not initialized." when there is none.
  prov_handle_t GetHandle() const;

 private:
  prov_handle_t m_handle;
};
using provider_ptr_t = std::shared_ptr<CProvider>;

// A fresh "Microsoft Enhanced RSA and AES Cryptographic Provider" (verify
// context); before Windows Vista its "(Prototype)" form as a second try.
provider_ptr_t CreateProvider();

class IKeyBlobAdapter {
 public:
  virtual ~IKeyBlobAdapter() = default;
  virtual std::uint32_t GetBlobType() const = 0;
  virtual std::uint32_t GetBlobSize() const = 0;
  virtual std::uint8_t* GetBlobData() const = 0;
  virtual sec_array_ptr_t GetKeyBytes() const = 0;
};

// The system's plain-text key blob: type 8, version 2, algorithm, key size
// and up to 4096 key bytes; wiped when the adapter goes.
class CPlainTextBlobAdapter : public IKeyBlobAdapter {
 public:
  static constexpr std::uint32_t kHeaderSize = 12;
  static constexpr std::uint32_t kMaxKeySize = 4096;
  struct SPlainKeyBlob {
    std::uint8_t bytes[kHeaderSize + kMaxKeySize];
  };

  // All zero: to receive an export.
  CPlainTextBlobAdapter();
  // A key longer than 4096 bytes is refused.
  CPlainTextBlobAdapter(std::uint32_t algId, const sec_array_t& key);
  ~CPlainTextBlobAdapter() override;

  std::uint32_t GetBlobType() const override { return 8; }
  // Key size + 12, or the whole 4108 bytes while the key size is 0.
  std::uint32_t GetBlobSize() const override;
  std::uint8_t* GetBlobData() const override;
  sec_array_ptr_t GetKeyBytes() const override;

 private:
  std::uint32_t KeySize() const;
  std::shared_ptr<SPlainKeyBlob> m_blob;
};

class CCryptoKey {
 public:
  explicit CCryptoKey(provider_ptr_t provider) : m_provider(std::move(provider)) {}
  ~CCryptoKey();
  CCryptoKey(const CCryptoKey&) = delete;
  CCryptoKey& operator=(const CCryptoKey&) = delete;

  key_handle_t GetHandle() const;
  const provider_ptr_t& GetProvider() const;
  // Both destroy a key already held first; on failure the key is empty.
  void Generate(std::uint32_t algId, std::uint32_t flags);
  void Import(const IKeyBlobAdapter& adapter);
  void Export(const IKeyBlobAdapter& adapter) const;
  std::uint32_t GetParamSize(std::uint32_t param) const;
  void SetParam(std::uint32_t param, const void* data);
  // Shares the provider and starts with this key's parameters and state.
  std::shared_ptr<CCryptoKey> Duplicate() const;

 private:
  void Destroy();
  provider_ptr_t m_provider;
  key_handle_t m_handle = 0;
};
using crypto_key_ptr_t = std::shared_ptr<CCryptoKey>;

class IHashInfo {
 public:
  virtual ~IHashInfo() = default;
  virtual std::uint32_t GetAlgId() const = 0;
  // No instance has a use for it: "Method is not implemented.".
  virtual std::uint32_t GetBlockSize() const = 0;
  virtual std::uint32_t GetHashSize() const = 0;
};

template <std::uint32_t AlgId, std::uint32_t Size>
class CHashInfo : public IHashInfo {
 public:
  std::uint32_t GetAlgId() const override { return AlgId; }
  std::uint32_t GetBlockSize() const override;
  std::uint32_t GetHashSize() const override { return Size; }
};
using md5_info_t = CHashInfo<kAlgMd5, 16>;
using sha256_info_t = CHashInfo<kAlgSha256, 32>;

class CHash {
 public:
  CHash() = default;
  ~CHash() { Reset(); }
  CHash(const CHash&) = delete;
  CHash& operator=(const CHash&) = delete;

  void Create(const provider_ptr_t& provider, std::shared_ptr<IHashInfo> info);
  void Update(const void* data, std::uint32_t size);
  // out holds GetInfo().GetHashSize() bytes.
  void GetValue(void* out);
  void Reset();
  hash_handle_t GetHandle() const;
  const IHashInfo& GetInfo() const;

 private:
  provider_ptr_t m_provider;
  std::shared_ptr<IHashInfo> m_info;
  hash_handle_t m_handle = 0;
};

class CCngProvider {
 public:
  explicit CCngProvider(void* handle) : m_handle(handle) {}
  ~CCngProvider();
  CCngProvider(const CCngProvider&) = delete;
  CCngProvider& operator=(const CCngProvider&) = delete;
  void* GetHandle() const { return m_handle; }

 private:
  void* m_handle;
};

byte_array_ptr_t CalcMd5(const void* data, std::uint32_t size);
// SHA-256 of data followed by extra.
byte_array_ptr_t CalcSha256(const void* data, std::uint32_t size, const void* extra, std::uint32_t extraSize);
// MD5 of SHA-256 of the key followed by the key-id salt: the Linux build's id.
std::shared_ptr<CKeySetId> CalcKeyId(const sec_array_t& key);

std::shared_ptr<CCngProvider> OpenHmacSha1Provider();
// PBKDF2-HMAC-SHA1, 10000 iterations; the password's bytes as they are.
sec_array_ptr_t DerivePkcs5Key(const sec_array_t& password, const sec_array_t& salt, std::uint32_t length);
// The same with another iteration count.
sec_array_ptr_t DerivePbkdf2HmacSha1(const sec_array_t& password, const sec_array_t& salt, std::uint32_t iterations,
                                     std::uint32_t length);

// The calls behind acquiring a provider (by name, AES type, no stored
// keys), key parameters and random bytes, replaceable so that tests can
// make a step of key making fail. Each follows its system call's contract,
// last error included. Null puts back the system's; each returns the one
// before.
using acquire_context_call_t = int (*)(prov_handle_t* provider, const wchar_t* name);
using set_key_param_call_t = int (*)(key_handle_t key, std::uint32_t param, const std::uint8_t* data);
using gen_random_call_t = int (*)(prov_handle_t provider, std::uint32_t size, std::uint8_t* out);
acquire_context_call_t set_acquire_context_call(acquire_context_call_t call);
set_key_param_call_t set_set_key_param_call(set_key_param_call_t call);
gen_random_call_t set_gen_random_call(gen_random_call_t call);
// Random bytes from the provider; failure: CCryptoApiExc with the text.
void GenRandom(const CProvider& provider, void* out, std::uint32_t size, const char* failureText);

}  // namespace crypto::win
