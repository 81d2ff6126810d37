// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "crypto/cipher_context.h"

namespace alglib::crypter {

// The RSA context that opens repair records of an RSA master: the Linux
// build's OpenSSL one; the Windows build has none and refuses.
std::shared_ptr<crypto::IRsaPrivateContext> CreateRecoveryRsaContext();

}  // namespace alglib::crypter
