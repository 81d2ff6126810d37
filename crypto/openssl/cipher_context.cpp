// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/openssl/cipher_context.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/secure_zero.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/keyset.h"
#include "crypto/openssl/openssl_module.h"

namespace crypto::openssl {

namespace {

unsigned char* uc(char* p) { return reinterpret_cast<unsigned char*>(p); }
const unsigned char* uc(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// OpenSSL counts in int.
int checked_int(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT_MAX - 32))
    throw exc::runtime_exc_t("Buffer of %1 bytes is too large for the AES cipher.", size);
  return static_cast<int>(size);
}

// The output size of an array form. Only AES has sizes: for any other code
// the size rule yields nonsense (negative for an empty input), which must
// not size an allocation.
std::size_t array_out_size(std::int64_t size, const CAlgInfo& info) {
  if (size < 0 || info.GetBlockSize() <= 0)
    throw exc::runtime_exc_t("The algorithm '%1' has no block size to size an output buffer.", info.GetName());
  return static_cast<std::size_t>(size);
}

// What tells the two directions of a stream apart.
struct stream_direction_t {
  int (*update)(evp_cipher_ctx_st*, unsigned char*, int*, const unsigned char*, int);
  int (*final)(evp_cipher_ctx_st*, unsigned char*, int*);
  const char* notStarted;
  const char* updateFailed;
  const char* finalFailed;
};

const stream_direction_t kEncryption{EVP_EncryptUpdate, EVP_EncryptFinal_ex, "Stream encryption is not started.",
                                     "Failed to update AES Encrypt context.", "Failed to final AES Encrypt context."};
const stream_direction_t kDecryption{EVP_DecryptUpdate, EVP_DecryptFinal_ex, "Stream decryption is not started.",
                                     "Failed to update AES Decrypt context.", "Failed to final AES Decrypt context."};

// One step of a started stream: an update, or with `finish` the last piece
// (null for none) and the final block. The stream counts as closed while
// the cipher runs and is open again only after an update that succeeded:
// a failed update leaves an unknown part of a block inside the context, and
// a later step would chain on from it and turn out wrong bytes without an
// error, so the caller has to start again. A finish closes it either way.
std::size_t stream_step(const stream_direction_t& direction, evp_cipher_ctx_st* ctx, bool& open, const char* in,
                        std::size_t size, char* out, bool finish) {
  if (!open) throw exc::runtime_exc_t(direction.notStarted);
  open = false;
  int written = 0;
  if (size > 0 && (in != nullptr || !finish))
    module().Check(direction.update(ctx, uc(out), &written, uc(in), checked_int(size)), direction.updateFailed);
  if (!finish) {
    open = true;
    return static_cast<std::size_t>(written);
  }
  int last = 0;
  module().Check(direction.final(ctx, uc(out) + written, &last), direction.finalFailed);
  return static_cast<std::size_t>(written + last);
}

}  // namespace

CEvpCipher::CEvpCipher(std::uint32_t algorithm) : m_algInfo(std::make_shared<CAlgInfo>(algorithm)) {
  if (algorithm == CAlgInfo::kAes256Cbc) {
    module();
    m_cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (m_cipher == nullptr) module().Check(0, "Can't fetch the AES-256-CBC cipher.");
  }
}

CEvpCipher::~CEvpCipher() {
  if (m_cipher != nullptr) EVP_CIPHER_free(m_cipher);
}

std::int32_t CEvpCipher::GetKeyType() const {
  return m_algInfo->GetAlgorithm() == CAlgInfo::kAes256Cbc ? enAESIVKey : enUnknownKey;
}

COpenSslCipherContext::COpenSslCipherContext(std::shared_ptr<CKeySet> keySet, int padding)
    : m_keySet(std::move(keySet)), m_padding(padding != 0) {
  if (m_keySet) m_cipher = std::make_shared<CEvpCipher>(m_keySet->GetAlgorithm());
}

COpenSslCipherContext::COpenSslCipherContext(std::uint32_t algorithm, int padding)
    : m_cipher(std::make_shared<CEvpCipher>(algorithm)), m_padding(padding != 0) {}

COpenSslCipherContext::~COpenSslCipherContext() {
  if (m_decryptContext != nullptr) EVP_CIPHER_CTX_free(m_decryptContext);
  if (m_encryptContext != nullptr) EVP_CIPHER_CTX_free(m_encryptContext);
}

const CEvpCipher& COpenSslCipherContext::GetEvpCipher() const {
  if (!m_cipher) throw exc::runtime_exc_t("EvpCipher is not initialized.");
  return *m_cipher;
}

evp_cipher_ctx_st* COpenSslCipherContext::GetEncryptContext() {
  if (m_encryptContext == nullptr) {
    m_encryptContext = EVP_CIPHER_CTX_new();
    if (m_encryptContext == nullptr) module().Check(0, "Can't create cipher context.");
  }
  return m_encryptContext;
}

evp_cipher_ctx_st* COpenSslCipherContext::GetDecryptContext() {
  if (m_decryptContext == nullptr) {
    m_decryptContext = EVP_CIPHER_CTX_new();
    if (m_decryptContext == nullptr) module().Check(0, "Can't create cipher context.");
  }
  return m_decryptContext;
}

std::shared_ptr<CAesKeyIVBlob> COpenSslCipherContext::GetKeyIV() {
  if (m_keyIv) return m_keyIv;
  try {
    if (!m_keySet) throw exc::runtime_exc_t("KeySet is not initialized.");
    const key_ptr_t key = m_keySet->FindKeyByType(enAESIVKey);
    if (!key) throw exc::runtime_exc_t("KeySet does not contain AESIVKey entry.");
    std::shared_ptr<CAesKeyIVBlob> keyIv = key->GetAesKeyIV();
    // OpenSSL reads exactly the cipher's key and IV sizes from the two
    // pointers: shorter material would be read past its end.
    if (m_cipher && m_cipher->GetCipher() != nullptr) {
      const auto& info = *m_cipher->GetAlgInfo();
      if (keyIv->GetKeySize() != static_cast<std::uint64_t>(info.GetKeySize()) ||
          keyIv->GetIvSize() != static_cast<std::uint64_t>(info.GetIvSize()))
        throw exc::runtime_exc_t(
            "The AES key/IV blob holds a key of %1 bytes and an IV of %2 bytes; %3 takes %4 and %5.",
            keyIv->GetKeySize(), keyIv->GetIvSize(), info.GetName(), info.GetKeySize(), info.GetIvSize());
    }
    m_keyIv = std::move(keyIv);
    return m_keyIv;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("There is no AES key/initialization vector in cipher context. KeySet: '%1'.",
                            m_keySet ? m_keySet->ToString() : std::string("null"), e);
  }
}

void COpenSslCipherContext::InitEncrypt() {
  const std::shared_ptr<CAesKeyIVBlob> keyIv = GetKeyIV();
  evp_cipher_ctx_st* ctx = GetEncryptContext();
  m_encryptStreamOpen = false;
  module().Check(EVP_EncryptInit_ex(ctx, GetEvpCipher().GetCipher(), nullptr, uc(keyIv->GetKey()), uc(keyIv->GetIv())),
                 "Failed to initialize AES Encrypt context.");
  if (!m_padding) module().Check(EVP_CIPHER_CTX_set_padding(ctx, 0), "Failed to set padding of cipher context.");
}

void COpenSslCipherContext::InitDecrypt() {
  const std::shared_ptr<CAesKeyIVBlob> keyIv = GetKeyIV();
  evp_cipher_ctx_st* ctx = GetDecryptContext();
  m_decryptStreamOpen = false;
  module().Check(EVP_DecryptInit_ex(ctx, GetEvpCipher().GetCipher(), nullptr, uc(keyIv->GetKey()), uc(keyIv->GetIv())),
                 "Failed to initialize AES Decrypt context.");
  if (!m_padding) module().Check(EVP_CIPHER_CTX_set_padding(ctx, 0), "Failed to set padding of cipher context.");
}

std::uint32_t COpenSslCipherContext::EncryptBuffer(const char* in, int size, char* out) {
  try {
    if (size < 0) throw exc::runtime_exc_t("Invalid buffer size '%1'.", util::to_str(size));
    if (!m_padding) {
      const std::int32_t block = GetEvpCipher().GetAlgInfo()->GetBlockSize();
      if (size % block != 0)
        throw exc::runtime_exc_t(
            "Invalid buffer size '%1'. In the mode without padding size should be a multiple of '%2'", size, block);
    }
    checked_int(static_cast<std::uint64_t>(size));
    InitEncrypt();
    int written = 0;
    if (size > 0)
      module().Check(EVP_EncryptUpdate(m_encryptContext, uc(out), &written, uc(in), size),
                     "Failed to update AES Encrypt context.");
    int last = 0;
    if (m_padding)
      module().Check(EVP_EncryptFinal_ex(m_encryptContext, uc(out) + written, &last),
                     "Failed to final AES Encrypt context.");
    return static_cast<std::uint32_t>(written + last);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer using AES algorithm, buffer size '%1'.", size, e);
  }
}

std::uint32_t COpenSslCipherContext::DecryptBuffer(const char* in, std::uint32_t size, char* out) {
  try {
    const int length = checked_int(size);
    if (!m_padding) {
      // A partial tail block cannot be decrypted without padding; returning
      // it as if it were plain would hand out ciphertext as data.
      const std::int32_t block = GetEvpCipher().GetAlgInfo()->GetBlockSize();
      if (length % block != 0)
        throw exc::runtime_exc_t(
            "Invalid buffer size '%1'. In the mode without padding size should be a multiple of '%2'", size, block);
    }
    InitDecrypt();
    int written = 0;
    if (length > 0)
      module().Check(EVP_DecryptUpdate(m_decryptContext, uc(out), &written, uc(in), length),
                     "Failed to update AES Decrypt context.");
    if (!m_padding) return size;
    int last = 0;
    module().Check(EVP_DecryptFinal_ex(m_decryptContext, uc(out) + written, &last),
                   "Failed to final AES Decrypt context.");
    return static_cast<std::uint32_t>(written + last);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using AES algorithm, buffer size '%1'.", size, e);
  }
}

template <class Array>
std::shared_ptr<Array> COpenSslCipherContext::EncryptArray(const std::shared_ptr<Array>& in) {
  const std::uint64_t size = in ? in->size() : 0;
  try {
    if (!in) throw exc::runtime_exc_t("Input buffer is not specified.");
    const int length = checked_int(size);
    const std::size_t outSize = array_out_size(GetEncryptedSize(length), *GetAlgInfo());
    auto out = std::make_shared<Array>(outSize);
    const std::uint32_t written =
        EncryptBuffer(in->empty() ? nullptr : in->data(), length, out->empty() ? nullptr : out->data());
    out->resize(written);
    return out;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer using AES algorithm, buffer size '%1'.", size, e);
  }
}

template <class Array>
std::shared_ptr<Array> COpenSslCipherContext::DecryptArray(const std::shared_ptr<Array>& in) {
  const std::uint64_t size = in ? in->size() : 0;
  try {
    if (!in) throw exc::runtime_exc_t("Input buffer is not specified.");
    const int length = checked_int(size);
    const std::size_t outSize = array_out_size(GetEncryptedSize(length), *GetAlgInfo());
    auto out = std::make_shared<Array>(outSize);
    const std::uint32_t written = DecryptBuffer(in->empty() ? nullptr : in->data(), static_cast<std::uint32_t>(length),
                                                out->empty() ? nullptr : out->data());
    out->resize(written);
    return out;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using AES algorithm, buffer size '%1'.", size, e);
  }
}

sec_array_ptr_t COpenSslCipherContext::EncryptBuffer(const sec_array_ptr_t& in) { return EncryptArray(in); }

byte_array_ptr_t COpenSslCipherContext::EncryptBuffer(const byte_array_ptr_t& in) { return EncryptArray(in); }

sec_array_ptr_t COpenSslCipherContext::DecryptBuffer(const sec_array_ptr_t& in) { return DecryptArray(in); }

byte_array_ptr_t COpenSslCipherContext::DecryptBuffer(const byte_array_ptr_t& in) { return DecryptArray(in); }

std::int64_t COpenSslCipherContext::GetEncryptedSize(int size) {
  return GetEvpCipher().GetAlgInfo()->GetAlignedSize(size, m_padding);
}

std::shared_ptr<CAlgInfo> COpenSslCipherContext::GetAlgInfo() { return GetEvpCipher().GetAlgInfo(); }

std::size_t COpenSslCipherContext::GetStreamBufferSize(std::size_t size) {
  GetEvpCipher();
  return 16 * (size / 16 + 1);
}

void COpenSslCipherContext::StartEncryption() {
  try {
    InitEncrypt();
    m_encryptStreamOpen = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start stream encryption using AES algorithm.", e);
  }
}

std::size_t COpenSslCipherContext::EncryptStream(const char* in, std::size_t size, char* out) {
  try {
    return stream_step(kEncryption, m_encryptContext, m_encryptStreamOpen, in, size, out, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt stream buffer using AES algorithm, buffer size '%1'.",
                            static_cast<std::uint64_t>(size), e);
  }
}

std::size_t COpenSslCipherContext::FinishEncryption(const char* in, std::size_t size, char* out) {
  try {
    return stream_step(kEncryption, m_encryptContext, m_encryptStreamOpen, in, size, out, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize stream encryption using AES algorithm, buffer size '%1'.",
                            static_cast<std::uint64_t>(size), e);
  }
}

void COpenSslCipherContext::StartDecryption() {
  try {
    InitDecrypt();
    m_decryptStreamOpen = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using AES algorithm.", e);
  }
}

std::size_t COpenSslCipherContext::DecryptStream(const char* in, std::size_t size, char* out) {
  try {
    return stream_step(kDecryption, m_decryptContext, m_decryptStreamOpen, in, size, out, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using AES algorithm, buffer size '%1'.",
                            static_cast<std::uint64_t>(size), e);
  }
}

std::size_t COpenSslCipherContext::FinishDecryption(const char* in, std::size_t size, char* out) {
  try {
    return stream_step(kDecryption, m_decryptContext, m_decryptStreamOpen, in, size, out, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize stream decryption using AES algorithm.", e);
  }
}

std::shared_ptr<CKeySet> COpenSslCipherContext::GenerateRandomKey(const std::wstring& text, std::uint32_t role) {
  try {
    const CAlgInfo& info = *GetEvpCipher().GetAlgInfo();
    if (info.GetKeySize() <= 0 || info.GetIvSize() <= 0)
      throw exc::runtime_exc_t("Cannot make a key for the algorithm '%1'.", info.GetName());
    const auto keySize = static_cast<std::size_t>(info.GetKeySize());
    const auto ivSize = static_cast<std::size_t>(info.GetIvSize());
    sec_array_t random(keySize + ivSize);
    module().Check(RAND_bytes(uc(random.data()), static_cast<int>(random.size())) == 1, "Can't generate random Key.");
    auto key = std::make_shared<sec_array_t>(random.begin(), random.begin() + keySize);
    auto iv = std::make_shared<sec_array_t>(random.begin() + keySize, random.end());
    return MakeAesKeySet(key, iv, text, role);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to generate random AES key.", e);
  }
}

std::shared_ptr<CKeySet> COpenSslCipherContext::GenerateUserKey(const sec_array_t& password, const std::wstring& text,
                                                                sec_array_ptr_t& salt) {
  try {
    const CAlgInfo& info = *GetEvpCipher().GetAlgInfo();
    if (info.GetKeySize() <= 0 || info.GetIvSize() <= 0)
      throw exc::runtime_exc_t("Cannot make a key for the algorithm '%1'.", info.GetName());
    if (!salt || salt->empty()) {
      salt = std::make_shared<sec_array_t>(kSaltSize);
      module().Check(RAND_bytes(uc(salt->data()), static_cast<int>(salt->size())) == 1, "Can't generate random salt.");
    }
    const auto keySize = static_cast<std::size_t>(info.GetKeySize());
    const auto ivSize = static_cast<std::size_t>(info.GetIvSize());
    const sec_array_ptr_t derived = CalcPbkdf2HmacSha1(module(), password, *salt, kPbkdf2Iterations, keySize + ivSize);
    auto key = std::make_shared<sec_array_t>(derived->begin(), derived->begin() + keySize);
    auto iv = std::make_shared<sec_array_t>(derived->begin() + keySize, derived->end());
    return MakeAesKeySet(key, iv, text, enUserRole);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to generate user AES key.", e);
  }
}

std::shared_ptr<CKeySetId> COpenSslCipherContext::CalcKeyId(const sec_array_t& key) {
  try {
    const sec_array_t salt(kKeyIdSalt.begin(), kKeyIdSalt.end());
    byte_array_ptr_t sha = CalcSha256(module(), key, salt);
    if (!sha || sha->size() != 32) throw exc::runtime_exc_t("Failed to calculate SHA256 digest.");
    byte_array_ptr_t md5;
    try {
      md5 = CalcMd5(module(), *sha);
    } catch (...) {
      util::secure_zero(sha->data(), sha->size());
      throw;
    }
    // The SHA-256 of the key stands one step from the key itself.
    util::secure_zero(sha->data(), sha->size());
    if (!md5 || md5->size() != CKeySetId::kSize) throw exc::runtime_exc_t("Failed to calculate MD5 digest.");
    return keyset_id_from_blob(*md5);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to calculate Id of key.", e);
  }
}

std::shared_ptr<CKeySet> COpenSslCipherContext::MakeAesKeySet(const sec_array_ptr_t& key, const sec_array_ptr_t& iv,
                                                              const std::wstring& text, std::uint32_t role) {
  const CEvpCipher& cipher = GetEvpCipher();
  const sec_array_ptr_t blob = CAesKeyIVBlob(key, iv).ToBlob();
  auto aesKey = std::make_shared<CKey>(cipher.GetKeyType(), *blob);
  std::shared_ptr<CKeySetId> id = CalcKeyId(*key);
  auto keySet = std::make_shared<CKeySet>(std::move(id), cipher.GetAlgInfo()->GetAlgorithm(), text, role,
                                          key_list_t{aesKey}, repair_rec_list_t{}, util::filetime_now_utc());
  m_keySet = keySet;
  m_keyIv.reset();
  return keySet;
}

}  // namespace crypto::openssl
