// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cloud/tls/cert_utils.h"

namespace web {
class uri;
namespace http::client {
class http_client_config;
}  // namespace http::client
}  // namespace web

// Which server certificates an HTTP client accepts. Both operations only
// change the configuration, before the client is made from it; what they
// install acts on every TLS context (one per connection) the client makes.
namespace cpprest_ssl_utils {

// The system's certificate authorities. With a host, the certificate must
// name it (the endpoint's host, not the "Host" header the library would
// check); without, the library's own checks decide.
void AddDefaultTrustedCertificates(web::http::client::http_client_config& config, const std::string& host = "");

// Fetches the server's certificate once (blocking, bounded by `timeout`,
// S3RequestTimeoutSec when not given). Verified against the chain: the chain
// becomes trusted authorities. Not verified but equal to the chain's first
// certificate: that certificate is pinned by its SHA-256 digest (the trust
// rule of net/ssl_connection.h), and only a server presenting exactly it
// passes a handshake. Otherwise "Unknown server certificate".
void AddCustomTrustedCertificate(const web::uri& apiUri, web::http::client::http_client_config& config,
                                 const netlib::ssl::cert_chain_t& chain,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace cpprest_ssl_utils
