// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/system_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace net::ssl {

// Uses OpenSSL's default locations, then empties the error queue so no stale failure reaches later
// calls.
void LoadSystemTrust(ssl_ctx_st* context) {
  SSL_CTX_set_default_verify_paths(context);
  ERR_clear_error();
}

}  // namespace net::ssl
