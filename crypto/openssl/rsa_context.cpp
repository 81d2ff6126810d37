// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/openssl/rsa_context.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"
#include "crypto/keyset.h"
#include "crypto/openssl/openssl_module.h"

namespace crypto::openssl {

namespace {

struct pkey_ctx_deleter_t {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using pkey_ctx_ptr_t = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_deleter_t>;

pkey_ctx_ptr_t new_pkey_ctx(EVP_PKEY* key, const char* text) {
  pkey_ctx_ptr_t ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) module().Check(0, text);
  return ctx;
}

// The private key reader must never ask for a password: an encrypted key
// fails to read instead.
int no_password(char*, int, int, void*) { return -1; }

int map_padding(int padding) {
  switch (padding) {
    case enRsaPkcs1:
      return RSA_PKCS1_PADDING;
    case enRsaOaep:
      return RSA_PKCS1_OAEP_PADDING;
  }
  throw exc::runtime_exc_t("Unknown or unimplemented RSA padding: %1", util::to_str(padding));
}

void apply_byte_order(int revert, unsigned char* bytes, std::size_t size) {
  if (size == 0) return;
  if (revert == enRsaReversed) {
    std::reverse(bytes, bytes + size);
    return;
  }
  if (revert != enRsaNative)
    throw exc::runtime_exc_t("RSA context failed to handle buffer: incorrect revert buffer value: %1",
                             util::to_str(revert));
}

void check_format(int format) {
  if (format != enRsaDer && format != enRsaPem)
    throw exc::runtime_exc_t("Unknown or unimplemented key buffer format: %1", util::to_str(format));
}

void require_rsa(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") == 0) {
    EVP_PKEY_free(key);
    throw exc::runtime_exc_t("The key is not an RSA key.");
  }
}

// 20 bytes of SHA-1; `text` names the failure.
void sha1_of(const void* message, int size, unsigned char* digest, const char* text) {
  unsigned int length = 0;
  static const char empty = 0;
  if (size < 0 ||
      EVP_Digest(message != nullptr ? message : &empty, static_cast<std::size_t>(size), digest, &length, EVP_sha1(),
                 nullptr) != 1 ||
      length != 20) {
    COpenSslModule::ClearErrors();
    throw exc::runtime_exc_t(text);
  }
}

std::int32_t encrypted_size(EVP_PKEY* key, int size) {
  const int m = EVP_PKEY_get_size(key);
  if (m <= 0) module().Check(0, "Can't get the RSA key size.");
  return m * (size / m + 1);
}

// The public half of `key` in PEM or ASN.1/DER; the texts name a failed write in each form.
sec_array_ptr_t public_key_buffer(EVP_PKEY* key, bool pem, const char* pemFailure, const char* derFailure) {
  CBioMem bio;
  bio.Create();
  if (pem)
    module().Check(PEM_write_bio_PUBKEY(bio.Get(), key), pemFailure);
  else
    module().Check(i2d_PUBKEY_bio(bio.Get(), key), derFailure);
  return bio.ReadAll();
}

}  // namespace

std::shared_ptr<CKeySetId> KeySetIdOfPublicKey(const sec_array_t& publicKey) {
  if (publicKey.empty()) throw exc::runtime_exc_t("Invalid RSA public key buffer.");
  return keyset_id_from_blob(*CalcMd5(module(), publicKey));
}

CRsaPrivateKeyContext::~CRsaPrivateKeyContext() { Reset(); }

void CRsaPrivateKeyContext::Reset() {
  if (m_key != nullptr) EVP_PKEY_free(m_key);
  m_key = nullptr;
}

evp_pkey_st* CRsaPrivateKeyContext::RequireKey() const {
  if (m_key == nullptr) throw exc::runtime_exc_t("RSA public context not initialized.");
  return m_key;
}

std::shared_ptr<CKeySet> CRsaPrivateKeyContext::GenerateKeys(const std::wstring& text, std::uint32_t role) {
  try {
    Reset();
    pkey_ctx_ptr_t ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx) module().Check(0, "Can't create RSA context.");
    module().Check(EVP_PKEY_keygen_init(ctx.get()) > 0, "Can't create RSA context.");
    CBigNum exponent;
    exponent.Create();
    module().Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), m_bits) > 0, "Can't generate RSA keys.");
    module().Check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.Get()) > 0, "Can't generate RSA keys.");
    EVP_PKEY* key = nullptr;
    module().Check(EVP_PKEY_generate(ctx.get(), &key) > 0, "Can't generate RSA keys.");
    m_key = key;
    return BuildKeySet(text, role, util::filetime_now_utc());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to generate RSA keys.", e);
  }
}

std::shared_ptr<CKeySet> CRsaPrivateKeyContext::BuildKeySet(const std::wstring& text, std::uint32_t role,
                                                            const FILETIME& time) {
  const sec_array_ptr_t privatePem = GetPrivateKeyBuffer(enRsaPem);
  auto privateKey = std::make_shared<CKey>(enPrivateKey, *privatePem);
  CBioMem bio;
  bio.Create();
  module().Check(PEM_write_bio_PUBKEY(bio.Get(), RequireKey()), "Can't write RSA private context to BIO.");
  const sec_array_ptr_t publicPem = bio.ReadAll();
  auto publicKey = std::make_shared<CKey>(enPublicKey, *publicPem);
  return std::make_shared<CKeySet>(KeySetIdOfPublicKey(*publicPem), enRsa, text, role,
                                   key_list_t{privateKey, publicKey}, repair_rec_list_t{}, time);
}

void CRsaPrivateKeyContext::ReadPrivateKey(const sec_array_t& pem) {
  CBioMem bio;
  bio.Create();
  bio.Write(pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.Get(), nullptr, &no_password, nullptr);
  if (key == nullptr) module().Check(0, "Can't read RSA private context from BIO.");
  require_rsa(key);
  // Whatever follows the private key (a public key block, say) is not
  // read: it must never take the private key's place.
  m_key = key;
}

std::shared_ptr<CKeySet> CRsaPrivateKeyContext::ImportPrivateKeyPem(const sec_array_t& pem, const std::wstring& text,
                                                                    std::uint32_t role, const FILETIME& time) {
  try {
    Reset();
    ReadPrivateKey(pem);
    return BuildKeySet(text, role, time);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create RSA private key from PEM content.", e);
  }
}

std::shared_ptr<CKeySet> CRsaPrivateKeyContext::ImportPrivateKeyPemWithId(const byte_array_t& id,
                                                                          const sec_array_t& pem,
                                                                          const std::wstring& text, std::uint32_t role,
                                                                          const FILETIME& time) {
  try {
    Reset();
    ReadPrivateKey(pem);
    auto key = std::make_shared<CKey>(enPrivateKey, pem);
    return std::make_shared<CKeySet>(CKeySetId::MakeSharedFromBlob(id), enRsa, text, role, key_list_t{key},
                                     repair_rec_list_t{}, time);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create RSA private key from PEM content.", e);
  }
}

std::shared_ptr<CKeySet> CRsaPrivateKeyContext::CreateKeySet(const byte_array_t& id, const std::wstring& text,
                                                             std::uint32_t role, const FILETIME& time) {
  if (id.empty()) throw exc::runtime_exc_t("Invalid keyset Id.");
  return std::make_shared<CKeySet>(CKeySetId::MakeSharedFromBlob(id), enRsa, text, role, key_list_t{},
                                   repair_rec_list_t{}, time);
}

sec_array_ptr_t CRsaPrivateKeyContext::GetPrivateKeyBuffer(int format) {
  try {
    check_format(format);
    EVP_PKEY* key = RequireKey();
    CBioMem bio;
    bio.Create();
    if (format == enRsaPem)
      module().Check(PEM_write_bio_PrivateKey_traditional(bio.Get(), key, nullptr, nullptr, 0, nullptr, nullptr),
                     "Can't write RSA private context to BIO in PEM format.");
    else
      module().Check(i2d_PrivateKey_bio(bio.Get(), key), "Can't write RSA private context to BIO in ASN.1/DER format.");
    return bio.ReadAll();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get private key buffer from private RSA context.", e);
  }
}

sec_array_ptr_t CRsaPrivateKeyContext::GetPublicKeyBuffer(int format) {
  try {
    check_format(format);
    return public_key_buffer(RequireKey(), format == enRsaPem, "Can't write RSA private context to BIO in PEM format.",
                             "Can't write RSA private context to BIO in ASN.1/DER format.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get public key buffer from private RSA context.", e);
  }
}

std::int32_t CRsaPrivateKeyContext::GetEncryptedSize(int size) { return encrypted_size(RequireKey(), size); }

std::int32_t CRsaPrivateKeyContext::PrivateDecrypt(const void* in, int size, void* out) {
  try {
    if (size < 0) throw exc::runtime_exc_t("Invalid buffer size '%1'.", util::to_str(size));
    sec_array_t copy(static_cast<const char*>(in), static_cast<const char*>(in) + (in != nullptr ? size : 0));
    apply_byte_order(m_revert, reinterpret_cast<unsigned char*>(copy.data()), copy.size());
    const int padding = map_padding(m_padding);
    EVP_PKEY* key = RequireKey();
    pkey_ctx_ptr_t ctx = new_pkey_ctx(key, "RSA private decrypt failed.");
    module().Check(EVP_PKEY_decrypt_init(ctx.get()) > 0, "RSA private decrypt failed.");
    module().Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) > 0, "RSA private decrypt failed.");
    std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    module().Check(EVP_PKEY_decrypt(ctx.get(), static_cast<unsigned char*>(out), &length,
                                    reinterpret_cast<const unsigned char*>(copy.data()), copy.size()) > 0,
                   "RSA private decrypt failed.");
    return static_cast<std::int32_t>(length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using RSA algorithm, buffer size '%1'.", size, e);
  }
}

std::uint32_t CRsaPrivateKeyContext::Sign(const void* message, int size, void* signature) {
  try {
    EVP_PKEY* key = RequireKey();
    unsigned char digest[20];
    sha1_of(message, size, digest, "Failed to calculate SH1 digest of message.");
    pkey_ctx_ptr_t ctx = new_pkey_ctx(key, "RSA sign failed.");
    module().Check(EVP_PKEY_sign_init(ctx.get()) > 0, "RSA sign failed.");
    module().Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0, "RSA sign failed.");
    module().Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) > 0, "RSA sign failed.");
    std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    module().Check(
        EVP_PKEY_sign(ctx.get(), static_cast<unsigned char*>(signature), &length, digest, sizeof(digest)) > 0,
        "RSA sign failed.");
    return static_cast<std::uint32_t>(length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get message signature using RSA algorithm, buffer size '%1'.", size, e);
  }
}

CRsaPublicKeyContext::~CRsaPublicKeyContext() {
  if (m_key != nullptr) EVP_PKEY_free(m_key);
}

evp_pkey_st* CRsaPublicKeyContext::RequireKey() const {
  if (m_key == nullptr) throw exc::runtime_exc_t("RSA public context not initialized.");
  return m_key;
}

void CRsaPublicKeyContext::Reset() {
  if (m_key != nullptr) EVP_PKEY_free(m_key);
  m_key = nullptr;
  m_text.clear();
  m_time = FILETIME{};
  m_id.reset();
}

void CRsaPublicKeyContext::InitFromKeySet(const std::shared_ptr<CKeySet>& keySet) {
  try {
    if (!keySet) throw exc::runtime_exc_t("KeySet pointer not initialized");
    if (const key_ptr_t publicKey = keySet->FindKeyByType(enPublicKey)) {
      ImportPublicKeyPem(publicKey->GetBlob(), keySet->GetText(), keySet->GetRole(), keySet->GetCreationTime());
      return;
    }
    Reset();
    m_id = keySet->GetId();
    m_text = keySet->GetText();
    m_role = keySet->GetRole();
    m_time = keySet->GetCreationTime();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed create RSA public key from PEM content.", e);
  }
}

void CRsaPublicKeyContext::ImportPublicKeyPem(const sec_array_t& pem, const std::wstring& text, std::uint32_t role,
                                              const FILETIME& time) {
  try {
    Reset();
    CBioMem bio;
    bio.Create();
    bio.Write(pem);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.Get(), nullptr, nullptr, nullptr);
    if (key == nullptr) module().Check(0, "Can't read RSA public context from BIO.");
    require_rsa(key);
    m_key = key;
    m_id = KeySetIdOfPublicKey(pem);
    m_text = text;
    m_role = role;
    m_time = time;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed create RSA public key from PEM content.", e);
  }
}

void CRsaPublicKeyContext::ImportPublicKeyDer(const sec_array_t& der, const std::wstring& text, const FILETIME& time) {
  try {
    Reset();
    if (der.size() > static_cast<std::size_t>(INT_MAX)) throw exc::runtime_exc_t("Invalid RSA public key buffer.");
    CBioMem bio;
    bio.CreateFromBuffer(der.empty() ? nullptr : der.data(), static_cast<int>(der.size()), 1);
    EVP_PKEY* key = d2i_PUBKEY_bio(bio.Get(), nullptr);
    if (key == nullptr) module().Check(0, "Failed to create RSA from BIO");
    require_rsa(key);
    m_key = key;
    m_text = text;
    m_time = time;
    m_id = KeySetIdOfPublicKey(der);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create RSA public key from DER content.", e);
  }
}

sec_array_ptr_t CRsaPublicKeyContext::GetPublicKeyBuffer(int format) {
  try {
    check_format(format);
    return public_key_buffer(RequireKey(), format != enRsaDer, "Can't write RSA private context to BIO.",
                             "Can't write RSA DER public context to BIO.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get public key buffer from private RSA context.", e);
  }
}

std::int32_t CRsaPublicKeyContext::GetEncryptedSize(int size) { return encrypted_size(RequireKey(), size); }

std::uint32_t CRsaPublicKeyContext::PublicEncrypt(const void* in, int size, void* out) {
  try {
    if (size < 0) throw exc::runtime_exc_t("Invalid buffer size '%1'.", util::to_str(size));
    const int padding = map_padding(m_padding);
    EVP_PKEY* key = RequireKey();
    pkey_ctx_ptr_t ctx = new_pkey_ctx(key, "RSA public encrypt failed.");
    module().Check(EVP_PKEY_encrypt_init(ctx.get()) > 0, "RSA public encrypt failed.");
    module().Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) > 0, "RSA public encrypt failed.");
    static const unsigned char empty = 0;
    std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    module().Check(EVP_PKEY_encrypt(ctx.get(), static_cast<unsigned char*>(out), &length,
                                    in != nullptr ? static_cast<const unsigned char*>(in) : &empty,
                                    static_cast<std::size_t>(size)) > 0,
                   "RSA public encrypt failed.");
    apply_byte_order(m_revert, static_cast<unsigned char*>(out), length);
    return static_cast<std::uint32_t>(length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer using RSA algorithm, buffer size '%1'.", size, e);
  }
}

bool CRsaPublicKeyContext::Verify(const void* message, int size, const void* signature, unsigned signatureSize) {
  try {
    EVP_PKEY* key = RequireKey();
    unsigned char digest[20];
    sha1_of(message, size, digest, "Failed to calculate SHA1 digest of message.");
    pkey_ctx_ptr_t ctx = new_pkey_ctx(key, "Can't blinding big number to RSA public context.");
    module().Check(EVP_PKEY_verify_init(ctx.get()) > 0, "Can't blinding big number to RSA public context.");
    module().Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0,
                   "Can't blinding big number to RSA public context.");
    module().Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) > 0,
                   "Can't blinding big number to RSA public context.");
    const int result =
        EVP_PKEY_verify(ctx.get(), static_cast<const unsigned char*>(signature), signatureSize, digest, sizeof(digest));
    // A signature that does not verify is an answer, not an error: its queue
    // entries must not surface in a later failure's message.
    if (result != 1) COpenSslModule::ClearErrors();
    return result == 1;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get message signature using RSA algorithm, buffer size '%1'.", size, e);
  }
}

std::shared_ptr<CKeySetId> CRsaPublicKeyContext::GetKeySetId() {
  if (!m_id) m_id = KeySetIdOfPublicKey(*GetPublicKeyBuffer(enRsaPem));
  return m_id;
}

sec_array_ptr_t CRsaPublicKeyContext::SerializePublicKeySet() {
  key_list_t keys;
  if (m_key != nullptr) keys.push_back(std::make_shared<CKey>(enPublicKey, *GetPublicKeyBuffer(enRsaPem)));
  CKeySet keySet(GetKeySetId(), enRsa, m_text, m_role, keys, repair_rec_list_t{}, m_time);
  io::mem_stream_tt<sec_array_t> out;
  keySet.Serialize(out);
  return out.get_buffer();
}

std::shared_ptr<CKeySet> CRsaPublicKeyContext::MakeKeySet() {
  CKeySet keySet(GetKeySetId(), enRsa, m_text, m_role, key_list_t{}, repair_rec_list_t{}, m_time);
  return keySet.CloneWithoutSecrets();
}

void CRsaPublicKeyContext::DeserializePublicKeySet(const sec_array_ptr_t& buffer) {
  if (!buffer || buffer->empty()) throw exc::runtime_exc_t("Failed to biserial public key, buffer null or empty.");
  io::mem_stream_tt<sec_array_t> in(buffer);
  InitFromKeySet(CKeySet::Deserialize(in));
}

}  // namespace crypto::openssl
