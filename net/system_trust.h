// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct ssl_ctx_st;

namespace net::ssl {

// The system's trusted roots into the context's certificate store, for
// every TLS context of the program (net's and the SOAP library's): OpenSSL's
// default locations on Linux; on Windows the certificates of the system's
// ROOT store, read through CryptoAPI, since OpenSSL reads no Windows store.
// A store that cannot be read only makes verification fail later.
void LoadSystemTrust(ssl_ctx_st* context);

}  // namespace net::ssl
