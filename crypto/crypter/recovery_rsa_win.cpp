// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/recovery_rsa.h"

#include "core/exc/exceptions.h"

namespace alglib::crypter {

// Throws rather than returning null, so recovery stops here with a clear message for the user.
std::shared_ptr<crypto::IRsaPrivateContext> CreateRecoveryRsaContext() {
  throw exc::runtime_exc_t("A key set with an RSA master cannot be recovered in the Windows build.");
}

}  // namespace alglib::crypter
