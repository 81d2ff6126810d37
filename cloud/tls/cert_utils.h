// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/net/ip_endpoint.h"

// OpenSSL and boost asio stay declared only here.
typedef struct x509_store_ctx_st X509_STORE_CTX;
namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl
namespace util {
class IDefaultProxy;
}  // namespace util

namespace netlib::ssl {

// One X.509 certificate as its DER bytes. Copies share the bytes, which never
// change, so records are read from any thread. An empty record (no bytes)
// refuses every operation that needs them.
class CX509CertBlob {
 public:
  CX509CertBlob() = default;
  explicit CX509CertBlob(const std::vector<std::uint8_t>& der);
  explicit CX509CertBlob(std::shared_ptr<const std::vector<std::uint8_t>> der);

  bool IsEmpty() const { return !m_der; }
  const std::vector<std::uint8_t>& GetDer() const;
  // "-----BEGIN CERTIFICATE-----", the Base64 of the DER in 64-character
  // lines, "-----END CERTIFICATE-----", each line ending in "\n".
  std::string ToPem() const;
  // Every begin and end line removed, the rest decoded strictly (line breaks
  // skipped): a damaged text is refused, never taken cut short.
  static CX509CertBlob FromPem(const std::string& pem);

  // Byte equality of the encodings; both must hold bytes.
  bool operator==(const CX509CertBlob& other) const;
  bool operator!=(const CX509CertBlob& other) const { return !(*this == other); }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> m_der;
};

using cert_chain_t = std::vector<CX509CertBlob>;

// What a retrieval found: the server's own certificate, and whether chain,
// host name and handshake all verified.
struct SHostCertificate {
  CX509CertBlob Certificate;
  bool Verified = false;
};

// Bundle locations tried in order by LoadDefaultTrustStore; only the first
// that exists is used.
struct STrustStorePath {
  std::string Path;
  bool IsDirectory = false;
};
const std::vector<STrustStorePath>& GetSystemTrustStorePaths();

class CCertUtils {
 public:
  // The chain OpenSSL is verifying, the server's own certificate first.
  static cert_chain_t GetChainFromContext(X509_STORE_CTX* context);
  // The system's certificate authorities.
  static void LoadDefaultTrustStore(boost::asio::ssl::context& context);
  // The same from the given locations (the first that exists), or OpenSSL's
  // default paths when none does.
  static void LoadTrustStore(boost::asio::ssl::context& context, const std::vector<STrustStorePath>& paths);
  // Every certificate of the chain as a trusted authority.
  static void AddTrustedCertificates(boost::asio::ssl::context& context, const cert_chain_t& chain);

  // Connects once (through the proxy unless it is off or bypassed for the
  // endpoint), makes the TLS handshake trusting only `chain` (the system
  // store when it is empty) and returns the certificate the server
  // presented. Every network step together is bounded by `timeout`: a
  // silent peer fails the retrieval instead of blocking its caller.
  static SHostCertificate RetrieveHostCertificate(const io::net::SIpEndpoint& endpoint, const cert_chain_t& chain,
                                                  std::chrono::milliseconds timeout, const util::IDefaultProxy& proxy);
  // Without a proxy, bounded by the option S3RequestTimeoutSec.
  static SHostCertificate RetrieveHostCertificate(const io::net::SIpEndpoint& endpoint, const cert_chain_t& chain);
};

}  // namespace netlib::ssl
