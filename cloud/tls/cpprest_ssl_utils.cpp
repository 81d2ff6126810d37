// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/tls/cpprest_ssl_utils.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cpprest/http_client.h>
#include <boost/asio/ssl.hpp>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/net/default_proxy.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "net/ssl_connection.h"

namespace cpprest_ssl_utils {

namespace {

using netlib::ssl::cert_chain_t;
using netlib::ssl::CX509CertBlob;

// The pin of one TLS context, the SHA-256 digest of the chain's first
// certificate, owned by the OpenSSL context (freed with it, even after the
// library's context wrapper is gone).
struct pinned_check_t {
  std::vector<std::uint8_t> pin;
};

int PinnedCheckIndex() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* object, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<pinned_check_t*>(object); });
  return index;
}

bool PresentsPinnedCertificate(X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return false;
  const auto* check = static_cast<const pinned_check_t*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PinnedCheckIndex()));
  X509* presented = X509_STORE_CTX_get0_cert(store);
  // An empty pin can match nothing.
  if (check == nullptr || check->pin.empty() || presented == nullptr) return false;
  if (net::ssl::MatchesPin(presented, check->pin)) return true;
  const int length = i2d_X509(presented, nullptr);
  if (length <= 0) return false;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(presented, &out);
  logging::channels::aws().error("Invalid server certificate:\n%1", CX509CertBlob(der).ToPem());
  return false;
}

// Takes the place of OpenSSL's whole chain verification on this context, so
// the library's per-certificate callback (chain and host name) never runs,
// while the library still requests peer verification: the answer here
// decides the handshake. Nothing may leave the TLS library's callback, so
// every error rejects.
int VerifyPinned(X509_STORE_CTX* store, void*) {
  bool accepted = false;
  try {
    accepted = PresentsPinnedCertificate(store);
  } catch (const std::exception& error) {
    logging::channels::aws().error_exc("Failed to check the server certificate", error);
  } catch (...) {
    logging::channels::aws().error("Failed to check the server certificate");
  }
  X509_STORE_CTX_set_error(store, accepted ? X509_V_OK : X509_V_ERR_CERT_REJECTED);
  return accepted ? 1 : 0;
}

// The endpoint's host, which the server's certificate must name.
struct host_check_t {
  std::string host;
};

int HostCheckIndex() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* object, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<host_check_t*>(object); });
  return index;
}

// The chain against the context's trusted authorities, then the endpoint's
// host name. The HTTP library would check the name of the request's "Host"
// header, port included, which no certificate names: its per-certificate
// callback is dropped for this verification.
int VerifyChainAndHost(X509_STORE_CTX* store, void*) {
  try {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* check =
        ssl != nullptr ? static_cast<const host_check_t*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), HostCheckIndex()))
                       : nullptr;
    if (check == nullptr) return 0;
    X509_STORE_CTX_set_verify_cb(store, [](int ok, X509_STORE_CTX*) { return ok; });
    if (X509_verify_cert(store) != 1) return 0;
    X509* presented = X509_STORE_CTX_get0_cert(store);
    if (net::ssl::CertificateNamesHost(presented, check->host)) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  } catch (const std::exception& error) {
    logging::channels::aws().error_exc("Failed to check the server certificate", error);
  } catch (...) {
    logging::channels::aws().error("Failed to check the server certificate");
  }
  return 0;
}

// Stores the check in the OpenSSL context (which frees it) and makes the
// verify function its whole chain verification.
template <class check_t>
void InstallCheck(boost::asio::ssl::context& context, int index, check_t value, int (*verify)(X509_STORE_CTX*, void*)) {
  SSL_CTX* handle = context.native_handle();
  delete static_cast<check_t*>(SSL_CTX_get_ex_data(handle, index));
  auto check = std::make_unique<check_t>(std::move(value));
  if (SSL_CTX_set_ex_data(handle, index, check.get()) != 1)
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
        "set_verify_callback");
  check.release();
  SSL_CTX_set_cert_verify_callback(handle, verify, nullptr);
}

void InstallHostCheck(boost::asio::ssl::context& context, const std::string& host) {
  InstallCheck(context, HostCheckIndex(), host_check_t{host}, &VerifyChainAndHost);
}

void InstallPinnedCheck(boost::asio::ssl::context& context, const std::vector<std::uint8_t>& pin) {
  InstallCheck(context, PinnedCheckIndex(), pinned_check_t{pin}, &VerifyPinned);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
}

}  // namespace

void AddDefaultTrustedCertificates(web::http::client::http_client_config& config, const std::string& host) {
  config.set_ssl_context_callback([host](boost::asio::ssl::context& context) {
    netlib::ssl::CCertUtils::LoadDefaultTrustStore(context);
    if (!host.empty()) InstallHostCheck(context, host);
  });
}

void AddCustomTrustedCertificate(const web::uri& apiUri, web::http::client::http_client_config& config,
                                 const cert_chain_t& chain, std::optional<std::chrono::milliseconds> timeout) {
  const auto& channel = logging::channels::aws();
  channel.info(util::str_format("Registering custom certificate for [%1]. Chain length: [%2]", apiUri.host(),
                                std::to_string(chain.size())));
  const io::net::SIpEndpoint endpoint(apiUri.host(), apiUri.port() <= 0 ? 443 : apiUri.port());
  const auto limit = timeout.value_or(std::chrono::seconds(CAgentOptions::Instance().GetS3RequestTimeoutSec()));
  const auto retrieved =
      netlib::ssl::CCertUtils::RetrieveHostCertificate(endpoint, chain, limit, util::CDefaultProxy());
  if (retrieved.Verified) {
    channel.info("OpenSSL chain verification succeeded");
    config.set_ssl_context_callback([chain, host = endpoint.host](boost::asio::ssl::context& context) {
      netlib::ssl::CCertUtils::AddTrustedCertificates(context, chain);
      InstallHostCheck(context, host);
    });
    return;
  }
  // An empty chain has no first certificate to pin.
  if (!chain.empty() && retrieved.Certificate == chain.front()) {
    channel.info("OpenSSL chain verification failed, but server certificate is valid");
    const auto pin = net::ssl::CertificateDigest(chain.front().GetDer(), 32);
    config.set_ssl_context_callback([pin](boost::asio::ssl::context& context) { InstallPinnedCheck(context, pin); });
    return;
  }
  channel.error("Invalid server certificate:\n%1", retrieved.Certificate.ToPem());
  throw exc::runtime_exc_t("Unknown server certificate");
}

}  // namespace cpprest_ssl_utils
