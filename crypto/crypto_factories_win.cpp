// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypto_factories.h"

#include "crypto/win/cipher_context.h"

namespace crypto {

// Forwards the neutral factory calls to their counterparts in crypto::win with the arguments
// unchanged, so callers use the same names in the Windows build as they do in the OpenSSL one.
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option) {
  return win::CreateCipherContext(keySet, option);
}

std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet) {
  return win::CreateStreamCipherContext(keySet);
}

std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option) {
  return win::CreateCipherContextForAlgorithm(algorithm, option);
}

}  // namespace crypto
