// SPDX-License-Identifier: GPL-3.0-or-later
// Server-certificate trust of the S3 client: certificates made here with
// openssl, served by socat TLS fronts before a loopback S3 peer.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>
#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <fstream>

#include "cloud/tls/cert_utils.h"
#include "cloud/tls/cpprest_ssl_utils.h"
#include "core/exc/exceptions.h"
#include "io/net/default_proxy.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

using amazon_rest::s3::CAmazonS3RestApiClient;
using amazon_rest::s3::SCustomCertificates;
using netlib::ssl::CCertUtils;
using netlib::ssl::CX509CertBlob;
using s3test::Bounded;

// A test CA, two server certificates it issued for 127.0.0.1 and two
// self-signed certificates for another name.
class certificates_t {
 public:
  // The four certificates are made first and ok() is asked once for them together. A failure
  // throws out of SetUpTestSuite before the S3 peer is started, since the certificates are built
  // ahead of it.
  certificates_t() {
    for (const char* name : {"server1", "server2"}) m_pki.issued(name, "127.0.0.1", "IP:127.0.0.1");
    for (const char* name : {"pin1", "pin2"}) m_pki.self_signed(name, "other.example", "DNS:other.example");
    if (!m_pki.ok()) throw std::runtime_error("the test certificates could not be made");
  }

  // Takes a whole file name, extension included. Tests also use it for a file that is not there
  // ("missing.pem"), for one they write themselves ("proxy-407.txt") and, with an empty name, for
  // the directory itself.
  std::string Path(const std::string& name) const { return m_pki.path(name); }
  // Takes the name without its extension, unlike Path: "server1" reads server1.pem, and "ca" reads
  // the certificate of the issuing authority.
  CX509CertBlob Blob(const std::string& name) const {
    return CX509CertBlob::FromPem(testsupport::read_file(Path(name + ".pem")));
  }

 private:
  testsupport::test_pki_t m_pki{testsupport::test_pki_t::key_kind_t::ec};
};

// The certificates and the S3 peer are made once for the suite, while TLS fronts, clients and log
// captures belong to a test. What one test sends to the peer is therefore still in its record when
// the next test runs.
class TlsTrust : public testing::Test {
 protected:
  // The group in the regular expression catches the port from the line the peer prints when it
  // listens. Front() later reads that port, so the peer has to be up before a front is made.
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<certificates_t>();
    s_peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3_fault_peer.py"},
        R"(listening on 127\.0\.0\.1:(\d+))");
  }
  // Releases in the reverse order of the set-up, and here rather than at static destruction, so
  // the peer process does not outlive the suite.
  static void TearDownTestSuite() {
    s_peer.reset();
    s_certificates.reset();
  }

  // A TLS front presenting `name` before the S3 peer; port 0 picks one.
  std::unique_ptr<testsupport::peer_process_t> Front(const std::string& name, int port = 0) {
    // verify=0 keeps socat from asking the client for a certificate, fork lets the front serve
    // more than one connection, and reuseaddr lets a second front bind a port that the first one
    // has just left.
    const std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                               ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + s_certificates->Path(name + ".pem") +
                               ",key=" + s_certificates->Path(name + ".key");
    // The doubled -d makes socat print its notices, among them the listening line. With port 0
    // that line is the only place where the chosen port can be learned.
    return std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"socat", "-d", "-d", listen, "TCP:127.0.0.1:" + std::to_string(s_peer->port())},
        R"(listening on AF=2 127\.0\.0\.1:(\d+))");
  }

  // With the flag in `certificates` set, the constructor already connects to the server: tests
  // read its log lines or catch its error before they send a request. A front must therefore be
  // listening before this is called.
  static std::shared_ptr<CAmazonS3RestApiClient> Client(int port, const SCustomCertificates& certificates) {
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(port);
    return std::make_shared<CAmazonS3RestApiClient>(endpoint, "us-east-1", s3test::MakeSigner(endpoint), certificates,
                                                    nullptr, false);
  }

  // The peer answers a read from the bucket "echo" with the request it received. A body starting
  // with "GET /echo/" thus shows that the request passed the front and reached the peer.
  static std::string Echo(CAmazonS3RestApiClient& client) {
    const auto object = Bounded(client.GetObject("echo", "k", 0, 0, ""));
    return std::string(object.Data.begin(), object.Data.end());
  }

  s3test::short_waits_t m_waits;
  static std::unique_ptr<certificates_t> s_certificates;
  static std::unique_ptr<testsupport::peer_process_t> s_peer;
};

std::unique_ptr<certificates_t> TlsTrust::s_certificates;
std::unique_ptr<testsupport::peer_process_t> TlsTrust::s_peer;

// Default certificates register no chain, which leaves the self-signed pin1 to the system's trust.
// The refusal has to surface as something other than an http_exception, and without a retry in the
// log.
TEST_F(TlsTrust, SystemTrustRefusesAnUnknownCertificateAtOnceWithoutRetrying) {
  auto front = Front("pin1");
  auto client = Client(front->port(), SCustomCertificates());
  log_capture_t log;
  try {
    // Only the request stands inside the try. Building the client with default certificates must
    // succeed, and the error is expected on the first connection.
    Bounded(client->GetObject("echo", "k", 0, 0, ""));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_FALSE(dynamic_cast<const web::http::http_exception*>(&error)) << error.what();
  }
  EXPECT_EQ(log.text().find("retry in"), std::string::npos) << log.text();
  // The peer is shared, so zero also requires that no earlier test has sent it a request. A test
  // that runs later has to compare the count before and after, as the proxy test does.
  EXPECT_EQ(s3test::Requests(*s_peer), 0);
}

// The client is given server1 followed by its authority. Because that chain verifies, the later
// switch to server2, which was not registered, must pass on the authority's word alone.
TEST_F(TlsTrust, VerifiedChainBecomesTrustedAuthoritiesForOtherCertificatesOfItsAuthority) {
  auto front = Front("server1");
  const int port = front->port();
  log_capture_t log;
  auto client = Client(port, {true, {s_certificates->Blob("server1"), s_certificates->Blob("ca")}});
  EXPECT_NE(log.text().find("OpenSSL chain verification succeeded"), std::string::npos) << log.text();
  // Ten characters are just the length of "GET /echo/": four for the method and its space, six for
  // the path.
  EXPECT_EQ(Echo(*client).substr(0, 10), "GET /echo/");
  // The old front must go first, as the new one binds the same port number. The client is kept, so
  // it meets the other certificate at its unchanged endpoint with the trust it set up earlier.
  front.reset();
  front = Front("server2", port);
  EXPECT_EQ(Echo(*client).substr(0, 10), "GET /echo/");
}

// pin1 is self-signed, so its chain cannot verify, and it is accepted for being equal to the
// registered certificate. A pin carries no authority: pin2, made in the same way, is refused when
// the client next connects.
TEST_F(TlsTrust, PinnedCertificatePassesAloneAndAnotherIsRefusedOnTheWire) {
  auto front = Front("pin1");
  const int port = front->port();
  log_capture_t log;
  auto client = Client(port, {true, {s_certificates->Blob("pin1")}});
  EXPECT_NE(log.text().find("OpenSSL chain verification failed, but server certificate is valid"), std::string::npos)
      << log.text();
  EXPECT_EQ(Echo(*client).substr(0, 10), "GET /echo/");

  front.reset();
  front = Front("pin2", port);
  EXPECT_ANY_THROW(Echo(*client));
  EXPECT_NE(log.text().find("Invalid server certificate:"), std::string::npos);
  // The refused certificate is logged whole.
  const std::string pem = s_certificates->Blob("pin2").ToPem();
  // Skips the BEGIN line and takes 40 characters of base64. PEM lines are 64 characters wide, so
  // the sample stays within one line and holds no line break.
  const std::string body = pem.substr(pem.find('\n') + 1, 40);
  EXPECT_NE(log.text().find(body), std::string::npos) << log.text();
}

// The front presents pin2 while the client registers first pin1 and then nothing. Both must end in
// the same error: with the flag set, an empty chain does not fall back to the system's trust.
TEST_F(TlsTrust, CertificateOtherThanTheRegisteredOneOrAnEmptyChainIsUnknownAtSetUp) {
  auto front = Front("pin2");
  log_capture_t log;
  for (const auto& chain : {netlib::ssl::cert_chain_t{s_certificates->Blob("pin1")}, netlib::ssl::cert_chain_t{}}) {
    try {
      // The built client is dropped, because the error has to come out of the constructor, before
      // there is a request to send.
      Client(front->port(), {true, chain});
      ADD_FAILURE() << "no error";
    } catch (const exc::runtime_exc_t& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown server certificate");
    }
  }
  EXPECT_NE(log.text().find("Invalid server certificate:"), std::string::npos);
}

// Three peers that never complete a TLS handshake, each failing the retrieval in its own way: by
// closing, by saying nothing, and by refusing the tunnel.
TEST_F(TlsTrust, RetrievalFailsClearlyOnAClosingPeerASilentPeerAndARefusingProxy) {
  // Reading /dev/null ends at once, so socat closes the connection without having sent a byte of
  // TLS.
  const std::vector<std::string> closing = {"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                                            "OPEN:/dev/null"};
  testsupport::peer_process_t closer(closing, R"(listening on AF=2 127\.0\.0\.1:(\d+))");
  const std::string closed = s3test::what_text([&] {
    CCertUtils::RetrieveHostCertificate({"127.0.0.1", closer.port()}, {}, std::chrono::seconds(10),
                                        util::CDefaultProxy());
  });
  // rfind with position 0 tests for a prefix. The words after it come from the underlying error
  // and are left open.
  EXPECT_EQ(closed.rfind("Failed to retrieve SSL certificate. Underlying error: ", 0), 0u) << closed;

  // The sleep writes nothing and holds the connection for 30 seconds, so the one-second limit
  // passed below has to end the wait.
  testsupport::peer_process_t silent(
      {"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "SYSTEM:sleep 30"},
      R"(listening on AF=2 127\.0\.0\.1:(\d+))");
  const auto start = std::chrono::steady_clock::now();
  const std::string timedOut = s3test::what_text([&] {
    CCertUtils::RetrieveHostCertificate({"127.0.0.1", silent.port()}, {}, std::chrono::seconds(1),
                                        util::CDefaultProxy());
  });
  EXPECT_EQ(timedOut.rfind("Failed to retrieve SSL certificate. Underlying error: ", 0), 0u) << timedOut;
  // The bound lies well under the 30 seconds of the sleep, which tells a time-out of the client
  // from the peer going away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(8));

  const std::string reply = s_certificates->Path("proxy-407.txt");
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete before the proxy that prints it starts.
  std::ofstream(reply) << "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
  // cat sends the refusal without looking at the request, and the sleep keeps the connection open
  // for a second so that the client can read it.
  testsupport::peer_process_t proxy(
      {"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "SYSTEM:cat " + reply + "; sleep 1"},
      R"(listening on AF=2 127\.0\.0\.1:(\d+))");
  // A proxy that is enabled and bypassed for no endpoint, so the retrieval has to ask it for a
  // tunnel.
  class proxy_t : public util::IDefaultProxy {
   public:
    explicit proxy_t(int port) : m_port(port) {}
    bool IsEnabled() const override { return true; }
    std::shared_ptr<io::net::SIpEndpoint> GetProxyEndpoint() const override {
      return std::make_shared<io::net::SIpEndpoint>("127.0.0.1", m_port);
    }
    bool IsBypassed(const io::net::SIpEndpoint&) const override { return false; }

   private:
    int m_port;
  };
  // The .test domain is reserved for such use, so the error must come from the proxy's answer and
  // not from a connection to the host. The text names both ends: the target and the proxy.
  const std::string refused = s3test::what_text([&] {
    CCertUtils::RetrieveHostCertificate({"s3.example.test", 443}, {}, std::chrono::seconds(10), proxy_t(proxy.port()));
  });
  EXPECT_EQ(refused, "Failed to establish SSL tunnel to s3.example.test:443 through proxy [127.0.0.1:" +
                         std::to_string(proxy.port()) + "].");
}

TEST_F(TlsTrust, ProxyRelaysPlainRequestsAndTunnelsTlsWithItsCredentialsAndTheSameTrust) {
  testsupport::peer_process_t proxy(
      {"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/http_proxy.py"},
      R"(listening on 127\.0\.0\.1:(\d+))");
  const amazon_rest::s3::SS3ProxySettings settings{"http://127.0.0.1:" + std::to_string(proxy.port()), "user", "pw"};
  // "user:pw" in base64.
  const std::string auth = " auth=Basic dXNlcjpwdw==";
  // Differs from the fixture's Client() in passing the proxy settings and in taking a whole
  // endpoint, since both http and https are used here.
  const auto client = [&](const std::string& endpoint, const SCustomCertificates& certificates) {
    return std::make_shared<CAmazonS3RestApiClient>(endpoint, "us-east-1", settings, s3test::MakeSigner(endpoint),
                                                    certificates, nullptr, false);
  };

  const std::string plain = "http://127.0.0.1:" + std::to_string(s_peer->port());
  EXPECT_EQ(Echo(*client(plain, SCustomCertificates())).substr(0, 12), "GET /echo/k\n");
  // A plain request reaches a proxy with the whole URL in its request line, whereas the peer
  // behind it sees just the path, as the echoed text above shows.
  EXPECT_TRUE(s3test::WaitForOutput(proxy, "request GET " + plain + "/echo/k HTTP/1.1" + auth)) << proxy.output();

  auto front = Front("server1");
  const std::string target = "127.0.0.1:" + std::to_string(front->port());
  EXPECT_EQ(Echo(*client("https://" + target, {true, {s_certificates->Blob("server1"), s_certificates->Blob("ca")}}))
                .substr(0, 12),
            "GET /echo/k\n");
  // For TLS the proxy sees a CONNECT with host and port, and the credentials go with that request
  // instead of the tunnelled one.
  EXPECT_TRUE(s3test::WaitForOutput(proxy, "request CONNECT " + target + " HTTP/1.1" + auth)) << proxy.output();

  // Through the tunnel a pin holds as without it: the pinned certificate
  // passes, another one is refused before any request leaves.
  auto pinnedFront = Front("pin1");
  const int port = pinnedFront->port();
  const auto pinned = client("https://127.0.0.1:" + std::to_string(port), {true, {s_certificates->Blob("pin1")}});
  EXPECT_EQ(Echo(*pinned).substr(0, 12), "GET /echo/k\n");
  pinnedFront.reset();
  pinnedFront = Front("pin2", port);
  // Taken after the pinned read has passed. An equal count after the refusal shows that the
  // request was held back, and not merely that its answer was dropped.
  const auto requests = s3test::Requests(*s_peer);
  EXPECT_ANY_THROW(Echo(*pinned));
  EXPECT_EQ(s3test::Requests(*s_peer), requests);
}

TEST_F(TlsTrust, PemTextRoundTripsAndDamagedOrEmptyCertificatesAreRefused) {
  const auto blob = s_certificates->Blob("server1");
  EXPECT_EQ(CX509CertBlob::FromPem(blob.ToPem()), blob);
  // Stronger than the round trip above: the text must match the file openssl wrote byte for byte,
  // line breaks included.
  EXPECT_EQ(blob.ToPem(), testsupport::read_file(s_certificates->Path("server1.pem")));
  std::string damaged = blob.ToPem();
  // The first line break ends the BEGIN line, so this lands on the 20th character of the base64
  // text. '*' is not in the base64 alphabet.
  damaged[damaged.find('\n') + 20] = '*';
  EXPECT_THROW(CX509CertBlob::FromPem(damaged), exc::runtime_exc_t);
  // A default-constructed blob holds no certificate. Writing it out and comparing it both have to
  // throw, so an empty blob cannot pass as merely unequal.
  EXPECT_EQ(s3test::what_text([] { CX509CertBlob().ToPem(); }), "Certificate is not initialized");
  EXPECT_EQ(s3test::what_text([&] { (void)(CX509CertBlob() == blob); }), "Certificate is not initialized");
  EXPECT_NE(blob, s_certificates->Blob("server2"));
}

TEST_F(TlsTrust, TrustStoreLoadsOnlyTheFirstLocationThatExists) {
  boost::asio::ssl::context context(boost::asio::ssl::context::sslv23);
  const std::string missing = s_certificates->Path("missing.pem");
  const std::string bundle = s_certificates->Path("ca.pem");
  // The missing first entry is skipped and the bundle after it is loaded, so the directory at the
  // end plays no part.
  EXPECT_NO_THROW(CCertUtils::LoadTrustStore(context, {{missing, false}, {bundle, false}, {"/nonexistent", true}}));
  // A directory where a bundle file is expected is found, fails to load,
  // and stops the search.
  const std::string failed = s3test::what_text([&] {
    // The second entry is a good bundle. Had the search gone on after the failure, the call would
    // have succeeded.
    CCertUtils::LoadTrustStore(context, {{s_certificates->Path(""), false}, {bundle, false}});
  });
  EXPECT_NE(failed.find("load_verify_file"), std::string::npos) << failed;
}

}  // namespace
