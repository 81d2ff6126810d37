// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/openssl/openssl_module.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

namespace crypto::openssl {

// Sets up OpenSSL once per process, turns failed OpenSSL calls into COpenSslExc and computes MD5,
// SHA-256 and HMAC-SHA256 digests. The digest functions take the module only for its Check, which
// throws on a zero result, so a caller gets a finished digest or an exception. The
// pointer-and-size forms do the work and the array overloads forward to them. Check reads and
// empties the calling thread's error queue, so it has to run on the thread that made the failed
// call.
std::shared_ptr<exc::exc_base_t> COpenSslExc::clone() const { return std::make_shared<COpenSslExc>(*this); }

// Throws a copy under its own static type, so a handler for COpenSslExc still matches after the
// exception was stored through a base pointer.
void COpenSslExc::rethrow() const { throw COpenSslExc(*this); }

COpenSslModule::COpenSslModule() = default;

std::shared_ptr<COpenSslModule> COpenSslModule::Instance() {
  // If the set-up throws, the static stays uninitialised and the next call tries again.
  static const std::shared_ptr<COpenSslModule> module = [] {
    auto made = std::make_shared<COpenSslModule>();
    // With NO_LOAD_CONFIG this call does not read OpenSSL's configuration file.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                            OPENSSL_INIT_NO_LOAD_CONFIG,
                        nullptr);
    // Seeds the generator when it is not seeded yet; the answer is not needed.
    (void)RAND_status();
    return made;
  }();
  return module;
}

const COpenSslModule& module() {
  static const std::shared_ptr<COpenSslModule> instance = COpenSslModule::Instance();
  return *instance;
}

void COpenSslModule::Check(int result, const char* text) const {
  // Only 0 counts as failure: a result of -1 returns here like a success, so calls that report
  // errors as negative numbers need their result turned into a bool first.
  if (result != 0) return;
  const unsigned long code = ERR_get_error();
  std::string message;
  if (code != 0) {
    // ERR_error_string_n cuts a longer text to the buffer and still ends it with a zero.
    char buffer[2048] = {};
    ERR_error_string_n(code, buffer, sizeof(buffer));
    message = util::str_format("'%1' (%2)", std::string(text), std::string(buffer));
  } else {
    message = util::str_format("'%1' (Unknown error)", std::string(text));
  }
  ERR_clear_error();
  throw COpenSslExc(message);
}

void COpenSslModule::ClearErrors() { ERR_clear_error(); }

namespace {

// Frees the context on every way out, including a Check that throws between init and final.
struct md_ctx_deleter_t {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx_ptr_t = std::unique_ptr<EVP_MD_CTX, md_ctx_deleter_t>;

md_ctx_ptr_t new_md_ctx(const COpenSslModule& module, const char* text) {
  md_ctx_ptr_t ctx(EVP_MD_CTX_new());
  // Check(0, ...) always throws, so the returned context is never null.
  if (!ctx) module.Check(0, text);
  return ctx;
}

// OpenSSL wants a valid pointer even for no bytes.
const void* nonnull(const void* data) {
  // Static, so the address stays valid after the return.
  static const char empty = 0;
  return data != nullptr ? data : &empty;
}

}  // namespace

byte_array_ptr_t CalcMd5(const COpenSslModule& module, const void* data, std::size_t size) {
  md_ctx_ptr_t ctx = new_md_ctx(module, "Can't init MD5 context.");
  module.Check(EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr), "Can't init MD5 context.");
  module.Check(EVP_DigestUpdate(ctx.get(), nonnull(data), size), "Can't update MD5 context.");
  // Sized before the final step because OpenSSL writes straight into the array.
  auto digest = std::make_shared<byte_array_t>(16);
  unsigned int length = 0;
  module.Check(EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest->data()), &length),
               "Can't final MD5 context.");
  digest->resize(length);
  return digest;
}

byte_array_ptr_t CalcMd5(const COpenSslModule& module, const byte_array_t& data) {
  return CalcMd5(module, data.data(), data.size());
}

byte_array_ptr_t CalcMd5(const COpenSslModule& module, const sec_array_t& data) {
  return CalcMd5(module, data.data(), data.size());
}

byte_array_ptr_t CalcSha256(const COpenSslModule& module, const void* data, std::size_t size, const void* salt,
                            std::size_t saltSize) {
  md_ctx_ptr_t ctx = new_md_ctx(module, "Can't init SHA256 context.");
  module.Check(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), "Can't init SHA256 context.");
  module.Check(EVP_DigestUpdate(ctx.get(), nonnull(data), size), "Can't update data SHA256 context.");
  // The two updates hash one run of bytes with no separator: data "ab" with salt "c" gives the
  // same digest as "a" with "bc".
  if (saltSize != 0) module.Check(EVP_DigestUpdate(ctx.get(), salt, saltSize), "Can't update salt SHA256 context.");
  auto digest = std::make_shared<byte_array_t>(32);
  unsigned int length = 0;
  module.Check(EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest->data()), &length),
               "Can't final SHA256 context.");
  digest->resize(length);
  return digest;
}

byte_array_ptr_t CalcSha256(const COpenSslModule& module, const byte_array_t& data, const byte_array_t& salt) {
  return CalcSha256(module, data.data(), data.size(), salt.data(), salt.size());
}

byte_array_ptr_t CalcSha256(const COpenSslModule& module, const sec_array_t& data, const sec_array_t& salt) {
  return CalcSha256(module, data.data(), data.size(), salt.data(), salt.size());
}

byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const void* key, std::size_t keySize, const void* data,
                                std::size_t size) {
  // HMAC takes the key length as an int, so a larger size is refused before the cast could change
  // it.
  if (keySize > static_cast<std::size_t>(INT_MAX))
    throw exc::runtime_exc_t("HMAC key of %1 bytes is too long.", static_cast<std::uint64_t>(keySize));
  // Room for the largest digest OpenSSL has; the resize below cuts it to the 32 bytes HMAC
  // reports.
  auto digest = std::make_shared<byte_array_t>(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const unsigned char* result =
      HMAC(EVP_sha256(), nonnull(key), static_cast<int>(keySize), static_cast<const unsigned char*>(nonnull(data)),
           size, reinterpret_cast<unsigned char*>(digest->data()), &length);
  // A failed call used to pass unnoticed as an empty digest.
  module.Check(result != nullptr && length != 0, "Can't calculate HMAC SHA256.");
  digest->resize(length);
  return digest;
}

byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const byte_array_t& key, const byte_array_t& data) {
  return CalcHmacSha256(module, key.data(), key.size(), data.data(), data.size());
}

byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const sec_array_t& key, const byte_array_t& data) {
  return CalcHmacSha256(module, key.data(), key.size(), data.data(), data.size());
}

}  // namespace crypto::openssl
