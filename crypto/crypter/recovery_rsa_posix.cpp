// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/recovery_rsa.h"

#include "crypto/crypto_factories.h"

namespace alglib::crypter {

// Gives each caller a new OpenSSL private-key context, made by the crypto factories.
std::shared_ptr<crypto::IRsaPrivateContext> CreateRecoveryRsaContext() {
  return crypto::openssl::CreateRsaPrivateKeyContext();
}

}  // namespace alglib::crypter
