// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypto_factories.h"

#include "crypto/openssl/cipher_context.h"
#include "crypto/openssl/rsa_context.h"

namespace crypto::openssl {

// Binds the neutral crypto factories to OpenSSL. Calls in namespace crypto forward to their
// namesakes in crypto::openssl, which construct the concrete classes, so those class names stay
// inside this translation unit. One class, COpenSslCipherContext, serves both the block and the
// stream interface. Nothing is cached: each call makes a new context.
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option) {
  return std::make_shared<COpenSslCipherContext>(keySet, option);
}

std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet) {
  // The 1 turns padding on; this signature has no option through which a caller could choose.
  return std::make_shared<COpenSslCipherContext>(keySet, 1);
}

std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option) {
  return std::make_shared<COpenSslCipherContext>(algorithm, option);
}

std::shared_ptr<IRsaPrivateContext> CreateRsaPrivateKeyContext() { return std::make_shared<CRsaPrivateKeyContext>(); }

std::shared_ptr<IRsaPrivateContext> CreateRsaPrivateKeyContext(int bits) {
  // The caller picks only the key length; padding and ciphertext byte order are fixed here.
  return std::make_shared<CRsaPrivateKeyContext>(bits, enRsaPkcs1, enRsaReversed);
}

std::shared_ptr<IRsaPublicContext> CreateRsaPublicKeyContext() { return std::make_shared<CRsaPublicKeyContext>(); }

}  // namespace crypto::openssl

namespace crypto {

std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option) {
  return openssl::CreateCipherContext(keySet, option);
}

std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet) {
  return openssl::CreateStreamCipherContext(keySet);
}

std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option) {
  return openssl::CreateCipherContextForAlgorithm(algorithm, option);
}

}  // namespace crypto
