// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What each build's cipher context throws when the system's cipher fails,
// a padding check that a wrong key fails among it, under one name:
// crypto::cipher_failure_exc_t.
#ifdef _WIN32
#include "crypto/win/crypto_api.h"
namespace crypto {
using cipher_failure_exc_t = win::CCryptoApiExc;
}  // namespace crypto
#else
#include "crypto/openssl/openssl_module.h"
namespace crypto {
using cipher_failure_exc_t = openssl::COpenSslExc;
}  // namespace crypto
#endif

namespace crypto {
// The iterations of PBKDF2-HMAC-SHA1 behind every user key, in both builds.
inline constexpr int kUserKeyPbkdf2Iterations = 10000;
}  // namespace crypto
