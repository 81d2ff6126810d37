// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/win/crypto_api.h"

// clang-format off
#include "core/win/windows_api.h"
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on

#include <atomic>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/secure_zero.h"
#include "core/win/os_facts.h"
#include "crypto/key_id_salt.h"

namespace crypto::win {

static_assert(kAlgAes256 == CALG_AES_256 && kAlgMd5 == CALG_MD5 && kAlgSha256 == CALG_SHA_256);
static_assert(kParamIv == KP_IV && kParamPadding == KP_PADDING && kParamMode == KP_MODE);
static_assert(kModeCbc == CRYPT_MODE_CBC && kPaddingPkcs5 == PKCS5_PADDING && kExportable == CRYPT_EXPORTABLE);

namespace {

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

int SystemAcquireContext(prov_handle_t* provider, const wchar_t* name) {
  HCRYPTPROV handle = 0;
  const BOOL acquired = CryptAcquireContextW(&handle, nullptr, name, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
  *provider = acquired ? static_cast<prov_handle_t>(handle) : 0;
  return acquired;
}

int SystemSetKeyParam(key_handle_t key, std::uint32_t param, const std::uint8_t* data) {
  return CryptSetKeyParam(static_cast<HCRYPTKEY>(key), param, data, 0);
}

int SystemGenRandom(prov_handle_t provider, std::uint32_t size, std::uint8_t* out) {
  return CryptGenRandom(static_cast<HCRYPTPROV>(provider), size, out);
}

std::atomic<acquire_context_call_t> g_acquireContext{&SystemAcquireContext};
std::atomic<set_key_param_call_t> g_setKeyParam{&SystemSetKeyParam};
std::atomic<gen_random_call_t> g_genRandom{&SystemGenRandom};

constexpr wchar_t kProviderName[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr wchar_t kPrototypeName[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";

}  // namespace

acquire_context_call_t set_acquire_context_call(acquire_context_call_t call) {
  return g_acquireContext.exchange(call ? call : &SystemAcquireContext);
}

set_key_param_call_t set_set_key_param_call(set_key_param_call_t call) {
  return g_setKeyParam.exchange(call ? call : &SystemSetKeyParam);
}

gen_random_call_t set_gen_random_call(gen_random_call_t call) {
  return g_genRandom.exchange(call ? call : &SystemGenRandom);
}

std::shared_ptr<exc::exc_base_t> CCryptoApiExc::clone() const { return std::make_shared<CCryptoApiExc>(*this); }

void CCryptoApiExc::rethrow() const { throw *this; }

CProvider::~CProvider() {
  if (m_handle != 0) CryptReleaseContext(static_cast<HCRYPTPROV>(m_handle), 0);
}

prov_handle_t CProvider::GetHandle() const {
  if (m_handle == 0) throw exc::runtime_exc_t("Cryptographic Service Provider is not initialized.");
  return m_handle;
}

provider_ptr_t CreateProvider() {
  const acquire_context_call_t acquire = g_acquireContext.load();
  prov_handle_t handle = 0;
  if (!acquire(&handle, kProviderName)) {
    const std::int32_t first = LastError();
    bool acquired = false;
    if (::win::GetOsFamily() < 600) {
      acquired = acquire(&handle, kPrototypeName) != 0;
    } else {
      SetLastError(static_cast<DWORD>(first));
    }
    if (!acquired) throw CCryptoApiExc("Failed to create RSA and AES cryptographic provider", LastError());
  }
  return std::make_shared<CProvider>(handle);
}

void GenRandom(const CProvider& provider, void* out, std::uint32_t size, const char* failureText) {
  if (!g_genRandom.load()(provider.GetHandle(), size, static_cast<std::uint8_t*>(out)))
    throw CCryptoApiExc(failureText, LastError());
}

// Key blobs.

CPlainTextBlobAdapter::CPlainTextBlobAdapter() : m_blob(std::make_shared<SPlainKeyBlob>()) {
  std::memset(m_blob->bytes, 0, sizeof(m_blob->bytes));
}

CPlainTextBlobAdapter::CPlainTextBlobAdapter(std::uint32_t algId, const sec_array_t& key) : CPlainTextBlobAdapter() {
  if (key.size() > kMaxKeySize)
    throw exc::runtime_exc_t("Key of %1 bytes does not fit a plain-text key blob.", util::to_str(key.size()));
  const std::uint32_t size = static_cast<std::uint32_t>(key.size());
  std::uint8_t* bytes = m_blob->bytes;
  bytes[0] = PLAINTEXTKEYBLOB;
  bytes[1] = CUR_BLOB_VERSION;
  std::memcpy(bytes + 4, &algId, 4);
  std::memcpy(bytes + 8, &size, 4);
  if (size != 0) std::memcpy(bytes + kHeaderSize, key.data(), size);
}

CPlainTextBlobAdapter::~CPlainTextBlobAdapter() {
  if (m_blob) util::secure_zero(m_blob->bytes, sizeof(m_blob->bytes));
}

std::uint32_t CPlainTextBlobAdapter::KeySize() const {
  if (!m_blob) throw exc::runtime_exc_t("Internal key blob is not initialized.");
  std::uint32_t size = 0;
  std::memcpy(&size, m_blob->bytes + 8, 4);
  return size;
}

std::uint32_t CPlainTextBlobAdapter::GetBlobSize() const {
  const std::uint32_t size = KeySize();
  return size != 0 ? size + kHeaderSize : sizeof(SPlainKeyBlob);
}

std::uint8_t* CPlainTextBlobAdapter::GetBlobData() const {
  if (!m_blob) throw exc::runtime_exc_t("Internal key blob is not initialized.");
  return m_blob->bytes;
}

sec_array_ptr_t CPlainTextBlobAdapter::GetKeyBytes() const {
  // The size field comes from the system's export; it must stay inside the buffer.
  const std::uint32_t size = KeySize();
  if (size > kMaxKeySize)
    throw exc::runtime_exc_t("Plain-text key blob announces %1 key bytes, at most %2 fit.", util::to_str(size),
                             util::to_str(kMaxKeySize));
  const char* start = reinterpret_cast<const char*>(m_blob->bytes + kHeaderSize);
  return std::make_shared<sec_array_t>(start, start + size);
}

// Keys.

CCryptoKey::~CCryptoKey() { Destroy(); }

void CCryptoKey::Destroy() {
  if (m_handle != 0) CryptDestroyKey(static_cast<HCRYPTKEY>(m_handle));
  m_handle = 0;
}

key_handle_t CCryptoKey::GetHandle() const {
  if (m_handle == 0) throw exc::runtime_exc_t("Cryptographic key is not initialized.");
  return m_handle;
}

const provider_ptr_t& CCryptoKey::GetProvider() const {
  if (!m_provider) throw exc::runtime_exc_t("Cryptographic Service Provider is not initialized.");
  return m_provider;
}

void CCryptoKey::Generate(std::uint32_t algId, std::uint32_t flags) {
  Destroy();
  HCRYPTKEY key = 0;
  if (!CryptGenKey(static_cast<HCRYPTPROV>(GetProvider()->GetHandle()), algId, flags, &key))
    throw exc::win_sys_exc_t("Failed to generate random crypto key.", LastError());
  m_handle = key;
}

void CCryptoKey::Import(const IKeyBlobAdapter& adapter) {
  Destroy();
  HCRYPTKEY key = 0;
  if (!CryptImportKey(static_cast<HCRYPTPROV>(GetProvider()->GetHandle()), adapter.GetBlobData(),
                      adapter.GetBlobSize(), 0, CRYPT_EXPORTABLE, &key))
    throw exc::win_sys_exc_t("Failed to import crypto key.", LastError());
  m_handle = key;
}

void CCryptoKey::Export(const IKeyBlobAdapter& adapter) const {
  DWORD size = adapter.GetBlobSize();
  if (!CryptExportKey(static_cast<HCRYPTKEY>(GetHandle()), 0, adapter.GetBlobType(), 0, adapter.GetBlobData(), &size))
    throw exc::win_sys_exc_t("Failed to export crypto key.", LastError());
}

std::uint32_t CCryptoKey::GetParamSize(std::uint32_t param) const {
  DWORD size = 0;
  if (!CryptGetKeyParam(static_cast<HCRYPTKEY>(GetHandle()), param, nullptr, &size, 0))
    throw exc::win_sys_exc_t("Failed to get crypto key param size. Param '%1'.", util::to_str(param), LastError());
  return size;
}

void CCryptoKey::SetParam(std::uint32_t param, const void* data) {
  if (!g_setKeyParam.load()(GetHandle(), param, static_cast<const std::uint8_t*>(data)))
    throw exc::win_sys_exc_t("Failed to set crypto key param. Param '%1'.", util::to_str(param), LastError());
}

std::shared_ptr<CCryptoKey> CCryptoKey::Duplicate() const {
  HCRYPTKEY copy = 0;
  if (!CryptDuplicateKey(static_cast<HCRYPTKEY>(GetHandle()), nullptr, 0, &copy))
    throw exc::win_sys_exc_t("Failed to duplicate key handle.", LastError());
  auto key = std::make_shared<CCryptoKey>(m_provider);
  key->m_handle = copy;
  return key;
}

// Hashes.

template <std::uint32_t AlgId, std::uint32_t Size>
std::uint32_t CHashInfo<AlgId, Size>::GetBlockSize() const {
  throw exc::runtime_exc_t("Method is not implemented.");
}
template class CHashInfo<kAlgMd5, 16>;
template class CHashInfo<kAlgSha256, 32>;

void CHash::Create(const provider_ptr_t& provider, std::shared_ptr<IHashInfo> info) {
  Reset();
  m_info = std::move(info);
  if (!provider) throw exc::runtime_exc_t("Cryptographic Service Provider is not initialized.");
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(static_cast<HCRYPTPROV>(provider->GetHandle()), GetInfo().GetAlgId(), 0, 0, &hash))
    throw exc::win_sys_exc_t("Failed to create hash. AlgID. '%1'", util::to_str(GetInfo().GetAlgId()), LastError());
  m_provider = provider;
  m_handle = hash;
}

void CHash::Update(const void* data, std::uint32_t size) {
  if (!CryptHashData(static_cast<HCRYPTHASH>(GetHandle()), static_cast<const BYTE*>(data), size, 0))
    throw exc::win_sys_exc_t("Failed to hash data. Data size '%1'", util::to_str(size), LastError());
}

void CHash::GetValue(void* out) {
  DWORD size = 0;
  if (!CryptGetHashParam(static_cast<HCRYPTHASH>(GetHandle()), HP_HASHVAL, nullptr, &size, 0))
    throw exc::win_sys_exc_t("Failed to get hash value size.", LastError());
  // The caller's buffer holds the digest size the hash info tells.
  if (size > GetInfo().GetHashSize())
    throw exc::win_sys_exc_t("Failed to get hash value. Value size '%1'", util::to_str(size), ERROR_MORE_DATA);
  if (!CryptGetHashParam(static_cast<HCRYPTHASH>(GetHandle()), HP_HASHVAL, static_cast<BYTE*>(out), &size, 0))
    throw exc::win_sys_exc_t("Failed to get hash value. Value size '%1'", util::to_str(size), LastError());
}

void CHash::Reset() {
  m_info.reset();
  if (m_handle != 0) CryptDestroyHash(static_cast<HCRYPTHASH>(m_handle));
  m_handle = 0;
  m_provider.reset();
}

hash_handle_t CHash::GetHandle() const {
  if (m_handle == 0) throw exc::runtime_exc_t("Cryptographic hash is not initialized.");
  return m_handle;
}

const IHashInfo& CHash::GetInfo() const {
  if (!m_info) throw exc::runtime_exc_t("Hash info not initialized.");
  return *m_info;
}

// Digests and the key id.

namespace {

template <class Info>
byte_array_ptr_t Digest(const void* data, std::uint32_t size, const void* extra, std::uint32_t extraSize) {
  const provider_ptr_t provider = CreateProvider();
  CHash hash;
  hash.Create(provider, std::make_shared<Info>());
  hash.Update(data, size);
  if (extraSize != 0) hash.Update(extra, extraSize);
  auto value = std::make_shared<byte_array_t>(hash.GetInfo().GetHashSize());
  hash.GetValue(value->data());
  return value;
}

}  // namespace

byte_array_ptr_t CalcMd5(const void* data, std::uint32_t size) {
  try {
    return Digest<md5_info_t>(data, size, nullptr, 0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to calculate MD5 digest", e);
  }
}

byte_array_ptr_t CalcSha256(const void* data, std::uint32_t size, const void* extra, std::uint32_t extraSize) {
  try {
    return Digest<sha256_info_t>(data, size, extra, extraSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to calculate SHA256 digest", e);
  }
}

std::shared_ptr<CKeySetId> CalcKeyId(const sec_array_t& key) {
  try {
    const byte_array_ptr_t sha =
        CalcSha256(key.data(), static_cast<std::uint32_t>(key.size()), kKeyIdSalt.data(), kKeyIdSalt.size());
    if (!sha || sha->empty()) throw exc::runtime_exc_t("Failed to calculate SHA256 digest.");
    byte_array_ptr_t md5;
    try {
      md5 = CalcMd5(sha->data(), static_cast<std::uint32_t>(sha->size()));
    } catch (...) {
      util::secure_zero(sha->data(), sha->size());
      throw;
    }
    // The SHA-256 of the key stands one step from the key itself.
    util::secure_zero(sha->data(), sha->size());
    if (!md5 || md5->empty()) throw exc::runtime_exc_t("Failed to calculate MD5 digest.");
    return keyset_id_from_blob(*md5);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to calculate Id of key.", e);
  }
}

// CNG.

CCngProvider::~CCngProvider() {
  if (m_handle != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(m_handle), 0);
}

std::shared_ptr<CCngProvider> OpenHmacSha1Provider() {
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, L"SHA1", nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (status < 0)
    throw CCryptoApiExc(
        "Failed to open Cryptography Next Generation Algorithm Provider. AlgId '%1', Flags '%2', NT status code '%3'",
        "SHA1", "8", util::to_str(static_cast<std::uint32_t>(status)), LastError());
  return std::make_shared<CCngProvider>(handle);
}

sec_array_ptr_t DerivePkcs5Key(const sec_array_t& password, const sec_array_t& salt, std::uint32_t length) {
  return DerivePbkdf2HmacSha1(password, salt, kPbkdf2Iterations, length);
}

sec_array_ptr_t DerivePbkdf2HmacSha1(const sec_array_t& password, const sec_array_t& salt, std::uint32_t iterations,
                                     std::uint32_t length) {
  const std::shared_ptr<CCngProvider> provider = OpenHmacSha1Provider();
  if (provider->GetHandle() == nullptr)
    throw exc::runtime_exc_t("Cryptography Next Generation Algorithm Provider is not initialized.");
  auto out = std::make_shared<sec_array_t>(length);
  auto* passwordBytes = password.empty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* saltBytes = salt.empty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      static_cast<BCRYPT_ALG_HANDLE>(provider->GetHandle()), passwordBytes, static_cast<ULONG>(password.size()),
      saltBytes, static_cast<ULONG>(salt.size()), iterations, reinterpret_cast<PUCHAR>(out->data()), length, 0);
  if (status < 0)
    throw CCryptoApiExc("Failed to derive PKCS5 key. NT status code '%1'",
                        util::to_str(static_cast<std::uint32_t>(status)), LastError());
  return out;
}

}  // namespace crypto::win
