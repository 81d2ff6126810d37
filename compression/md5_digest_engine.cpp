// SPDX-License-Identifier: GPL-3.0-or-later
#include <openssl/evp.h>

#include <algorithm>
#include <limits>

#include "compression/digest_engine.h"
#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "crypto/openssl/openssl_module.h"

namespace alglib::calc {

namespace {

constexpr const char* kInitText = "MD5 digest engine: failed to initialize context";
constexpr const char* kUpdateText = "MD5 digest engine: failed to update context";
constexpr const char* kFinalText = "MD5 digest engine: failed to generate final digest";

}  // namespace

// The algorithm is fetched once: fetching it for every block would cost more
// than hashing a small one.
struct md5_digest_engine_t::openssl_t {
  // Kept for the engine's lifetime; its Check turns a failed step into the
  // step's text with OpenSSL's own.
  std::shared_ptr<crypto::openssl::COpenSslModule> module = crypto::openssl::COpenSslModule::Instance();
  EVP_MD* md = nullptr;
  EVP_MD_CTX* context = nullptr;

  ~openssl_t() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  }
};

md5_digest_engine_t::md5_digest_engine_t() : m_openssl(std::make_unique<openssl_t>()), m_digest(16) {
  m_openssl->md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  m_openssl->module->Check(m_openssl->md != nullptr, kInitText);
  m_openssl->context = EVP_MD_CTX_new();
  m_openssl->module->Check(m_openssl->context != nullptr, kInitText);
  Reset();
}

// Nothing may leave a destructor: the context is freed without a last
// initialisation.
md5_digest_engine_t::~md5_digest_engine_t() = default;

void md5_digest_engine_t::Reset() {
  m_openssl->module->Check(EVP_DigestInit_ex(m_openssl->context, m_openssl->md, nullptr), kInitText);
}

void md5_digest_engine_t::Update(const void* data, std::uint32_t length) {
  m_openssl->module->Check(EVP_DigestUpdate(m_openssl->context, data, length), kUpdateText);
}

const digest_t& md5_digest_engine_t::Finalize() {
  unsigned int size = 0;
  m_openssl->module->Check(EVP_DigestFinal_ex(m_openssl->context, m_digest.data(), &size), kFinalText);
  Reset();
  return m_digest;
}

digest_engine_t* CreateDigestEngine(const std::string& name) {
  if (util::str_is_equal_no_case(name, "md5")) return new md5_digest_engine_t();
  if (util::str_is_equal_no_case(name, "sha256")) return new sha256_digest_engine_t();
  throw exc::runtime_exc_t("Unknown digest engine: [%1]", name);
}

bool IsDigestEngineSupported(const std::string& name) {
  return util::str_is_equal_no_case(name, "md5") || util::str_is_equal_no_case(name, "sha256");
}

digest_t CalcMd5Digest(const void* data, std::uint64_t length) {
  md5_digest_engine_t engine;
  const auto* p = static_cast<const std::uint8_t*>(data);
  constexpr std::uint64_t kPiece = std::numeric_limits<std::uint32_t>::max();
  do {
    const std::uint64_t piece = std::min(length, kPiece);
    engine.Update(p, static_cast<std::uint32_t>(piece));
    p += piece;
    length -= piece;
  } while (length > 0);
  return engine.Finalize();
}

}  // namespace alglib::calc
