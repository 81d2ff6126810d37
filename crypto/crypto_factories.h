// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/cipher_context.h"

// The contexts behind their interfaces, so that callers never name the
// build's classes: OpenSSL's in the Linux build, CryptoAPI's in the Windows
// build. Stateless: any thread may call them; each context belongs to its
// caller.
namespace crypto {

// `option` is the padding flag: non-zero turns PKCS#7 padding on.
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option);
// Padding on.
std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet);
// No key set: for making keys.
std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option);

}  // namespace crypto

// The Linux build's own; the RSA contexts exist in it only.
namespace crypto::openssl {

// `option` is the padding flag: non-zero turns PKCS#7 padding on.
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option);
// Padding on.
std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet);
// No key set: for making keys.
std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option);
// 4096-bit keys, PKCS #1 v1.5 padding, reversed ciphertext.
std::shared_ptr<IRsaPrivateContext> CreateRsaPrivateKeyContext();
std::shared_ptr<IRsaPrivateContext> CreateRsaPrivateKeyContext(int bits);
// PKCS #1 v1.5 padding, reversed ciphertext.
std::shared_ptr<IRsaPublicContext> CreateRsaPublicKeyContext();

}  // namespace crypto::openssl
