// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/tls/cert_utils.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem/operations.hpp>
#include <istream>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/util/base64.h"
#include "io/net/default_proxy.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace netlib::ssl {

namespace {

// A proxy's answer to CONNECT is a status line and a few headers.
constexpr std::size_t kMaxTunnelReplyBytes = 64 * 1024;

std::vector<std::uint8_t> ToDer(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(certificate, &out) != length) return {};
  return der;
}

std::string OpenSslErrorText() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return text;
}

}  // namespace

const std::vector<STrustStorePath>& GetSystemTrustStorePaths() {
  static const std::vector<STrustStorePath> paths = {
      {"/etc/pki/tls/certs/ca-bundle.crt", false},
      {"/var/lib/ca-certificates/ca-bundle.pem", false},
      {"/etc/ssl/certs", true},
  };
  return paths;
}

cert_chain_t CCertUtils::GetChainFromContext(X509_STORE_CTX* context) {
  cert_chain_t chain;
  STACK_OF(X509)* certificates = context != nullptr ? X509_STORE_CTX_get0_chain(context) : nullptr;
  if (certificates == nullptr) throw exc::runtime_exc_t("Failed to retrieve chain from context");
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    auto der = ToDer(sk_X509_value(certificates, i));
    if (der.empty()) throw exc::runtime_exc_t("Failed to retrieve chain from context");
    chain.emplace_back(der);
  }
  return chain;
}

void CCertUtils::LoadDefaultTrustStore(boost::asio::ssl::context& context) {
  LoadTrustStore(context, GetSystemTrustStorePaths());
}

void CCertUtils::LoadTrustStore(boost::asio::ssl::context& context, const std::vector<STrustStorePath>& paths) {
  for (const auto& path : paths) {
    boost::system::error_code error;
    const auto status = boost::filesystem::status(path.Path, error);
    if (error && error != boost::system::errc::no_such_file_or_directory &&
        error != boost::system::errc::not_a_directory)
      throw boost::filesystem::filesystem_error("status", path.Path, error);
    if (error || status.type() == boost::filesystem::file_not_found) continue;
    if (path.IsDirectory)
      context.add_verify_path(path.Path);
    else
      context.load_verify_file(path.Path);
    return;
  }
  context.set_default_verify_paths();
}

void CCertUtils::AddTrustedCertificates(boost::asio::ssl::context& context, const cert_chain_t& chain) {
  for (const auto& certificate : chain) {
    const std::string pem = certificate.ToPem();
    context.add_certificate_authority(boost::asio::buffer(pem));
  }
}

SHostCertificate CCertUtils::RetrieveHostCertificate(const io::net::SIpEndpoint& endpoint, const cert_chain_t& chain) {
  const auto seconds = CAgentOptions::Instance().GetS3RequestTimeoutSec();
  return RetrieveHostCertificate(endpoint, chain, std::chrono::seconds(seconds), util::CDefaultProxy());
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code_t = boost::system::error_code;

// One connection of a retrieval. Each step starts an asynchronous operation
// and waits for it until the retrieval's deadline; on the deadline the
// socket is closed, which ends the pending operation, and the step fails.
class retrieval_t {
 public:
  retrieval_t(asio::ssl::context& context, std::chrono::steady_clock::time_point deadline)
      : m_stream(m_io, context), m_deadline(deadline) {}

  tcp::resolver::results_type Resolve(const io::net::SIpEndpoint& target) {
    tcp::resolver resolver(m_io);
    tcp::resolver::results_type addresses;
    const error_code_t error = Step([&](auto finish) {
      resolver.async_resolve(target.host, std::to_string(target.port), tcp::resolver::address_configured,
                             [&addresses, finish](const error_code_t& e, tcp::resolver::results_type results) {
                               addresses = std::move(results);
                               finish(e);
                             });
    });
    if (error) throw boost::system::system_error(error, "resolve");
    return addresses;
  }

  void Connect(const tcp::resolver::results_type& addresses, const std::string& serverName) {
    if (SSL_set_tlsext_host_name(m_stream.native_handle(), serverName.c_str()) != 1)
      throw exc::runtime_exc_t("Failed to set SNI extension: [%1]", OpenSslErrorText());
    const error_code_t error = Step([&](auto finish) {
      asio::async_connect(Socket(), addresses, [finish](const error_code_t& e, const tcp::endpoint&) { finish(e); });
    });
    if (error) throw boost::system::system_error(error, "connect");
    Socket().set_option(tcp::no_delay(true));
    m_stream.set_verify_mode(asio::ssl::verify_peer);
  }

  // Asks the proxy for a tunnel to the endpoint; any answer but 200 fails.
  void Tunnel(const io::net::SIpEndpoint& endpoint, const io::net::SIpEndpoint& proxy) {
    const std::string hostPort = endpoint.host + ":" + std::to_string(endpoint.port);
    const std::string request =
        "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: Keep-Alive\r\n\r\n";
    error_code_t error = Step([&](auto finish) {
      asio::async_write(Socket(), asio::buffer(request), [finish](const error_code_t& e, std::size_t) { finish(e); });
    });
    if (error) throw boost::system::system_error(error, "write");
    asio::streambuf reply(kMaxTunnelReplyBytes);
    error = Step([&](auto finish) {
      asio::async_read_until(Socket(), reply, "\r\n\r\n", [finish](const error_code_t& e, std::size_t) { finish(e); });
    });
    if (error) throw boost::system::system_error(error, "read_until");
    std::istream lines(&reply);
    std::string version;
    std::string status;
    lines >> version >> status;
    if (status != "200")
      throw exc::runtime_exc_t("Failed to establish SSL tunnel to %1:%2 through proxy [%3:%4].", endpoint.host,
                               std::to_string(endpoint.port), proxy.host, std::to_string(proxy.port));
  }

  // The certificate the server presents, and whether chain, name and
  // handshake all verified.
  SHostCertificate Handshake(const std::string& host) {
    // Shared with the verify callback, which OpenSSL calls once per
    // certificate, issuers first and the server's own last: the slot ends up
    // holding the server's certificate even when verification fails.
    struct capture_t {
      std::shared_ptr<const std::vector<std::uint8_t>> certificate;
      bool verified = true;
    };
    auto capture = std::make_shared<capture_t>();
    m_stream.set_verify_callback([capture, host](bool preverified, asio::ssl::verify_context& verify) {
      if (!preverified) capture->verified = false;
      X509_STORE_CTX* store = verify.native_handle();
      const int depth = X509_STORE_CTX_get_error_depth(store);
      if ((preverified && capture->verified) || depth == 0) {
        auto der = ToDer(X509_STORE_CTX_get_current_cert(store));
        if (!der.empty()) capture->certificate = std::make_shared<const std::vector<std::uint8_t>>(std::move(der));
        if (!capture->verified) return false;
        capture->verified = asio::ssl::host_name_verification(host)(preverified, verify);
        return capture->verified;
      }
      return true;
    });
    const error_code_t error = Step([&](auto finish) {
      m_stream.async_handshake(asio::ssl::stream_base::client, [finish](const error_code_t& e) { finish(e); });
    });
    Socket().close();
    if (!capture->certificate)
      throw exc::runtime_exc_t("Failed to retrieve SSL certificate. Underlying error: %1", error.message());
    return {CX509CertBlob(capture->certificate), capture->verified && !error};
  }

 private:
  tcp::socket& Socket() { return m_stream.next_layer(); }

  // Starts an operation with `start(finish)`, whose completion calls `finish`
  // with its error, and waits for it; the operation's error.
  template <class Start>
  error_code_t Step(Start&& start) {
    bool done = false;
    error_code_t error;
    start([&done, &error](const error_code_t& e) {
      error = e;
      done = true;
    });
    if (!RunUntilDone(done)) {
      error_code_t ignored;
      Socket().close(ignored);
      m_io.restart();
      m_io.run_for(std::chrono::milliseconds(100));
      throw exc::runtime_exc_t("Failed to retrieve SSL certificate. Underlying error: %1",
                               std::make_error_code(std::errc::timed_out).message());
    }
    return error;
  }

  // Runs the I/O service until `done` or the deadline; false on the deadline.
  bool RunUntilDone(const bool& done) {
    m_io.restart();
    while (!done) {
      if (std::chrono::steady_clock::now() >= m_deadline) return false;
      m_io.run_one_until(m_deadline);
    }
    return true;
  }

  asio::io_context m_io;
  asio::ssl::stream<tcp::socket> m_stream;
  const std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace

SHostCertificate CCertUtils::RetrieveHostCertificate(const io::net::SIpEndpoint& endpoint, const cert_chain_t& chain,
                                                     std::chrono::milliseconds timeout,
                                                     const util::IDefaultProxy& proxy) {
  logging::trace_t scope(logging::channels::net(), "Retrieving certificate for " + endpoint.ToString());
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  asio::ssl::context context(asio::ssl::context::sslv23);
  context.set_options(asio::ssl::context::no_compression);
  if (chain.empty())
    LoadDefaultTrustStore(context);
  else
    AddTrustedCertificates(context, chain);

  const bool viaProxy = proxy.IsEnabled() && !proxy.IsBypassed(endpoint);
  io::net::SIpEndpoint proxyEndpoint;
  if (viaProxy) {
    const auto first = proxy.GetProxyEndpoint();
    if (!first) throw exc::runtime_exc_t("The proxy is enabled but names no proxy endpoint");
    proxyEndpoint = *first;
  }

  retrieval_t retrieval(context, deadline);
  const auto addresses = retrieval.Resolve(viaProxy ? proxyEndpoint : endpoint);
  retrieval.Connect(addresses, endpoint.host);
  if (viaProxy) retrieval.Tunnel(endpoint, proxyEndpoint);
  const SHostCertificate found = retrieval.Handshake(endpoint.host);
  scope.finish_ok();
  return found;
}

}  // namespace netlib::ssl
