// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS 1.2 client against openssl s_server and socat on 127.0.0.1, with
// certificates made at test time: the session parameters it logs, the
// server checks (chain and name, or a pinned digest), the failure lines of
// each layer, the handshake time limit and a peer that has gone. Under
// wine the servers are kept by CTest steps (fixture net_peers), their
// certificates made by those steps and their digests taken here.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/connection_dev.h"
#include "net/net_exceptions.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/support/exception_text.h"
#ifndef _WIN32
#include "tests/support/test_pki.h"
#endif

namespace ssl_connection_test {

using net::ssl::openssl_exc_t;
using net::ssl::peer_verification_t;
using net::ssl::ssl_subsystem_t;
using net::tcp::tcp_connection_t;
using nettest::lines_of;
using testing::HasSubstr;

#ifdef _WIN32
// A certificate's digest as openssl prints it ("AB:CD:...").
std::string digest_of(const std::string& pemFile, const EVP_MD* digest) {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pemFile.c_str(), "r"), &BIO_free);
  if (file == nullptr) return "";
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (x509 == nullptr || X509_digest(x509.get(), digest, bytes, &length) != 1) return "";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) text += ':';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The certificate of a kept peer (for localhost and 127.0.0.1, made by its
// CTest step) and its digests.
struct certificate_t {
  explicit certificate_t(const std::string& peer = "net_tls")
      : cert(testsupport::kept_peer_dir(peer) + "/cert.pem"), key(testsupport::kept_peer_dir(peer) + "/key.pem"),
        sha1(digest_of(cert, EVP_sha1())), sha256(digest_of(cert, EVP_sha256())) {}
  std::string cert;
  std::string key;
  std::string sha1;
  std::string sha256;
};

const certificate_t& certificate() {
  static const certificate_t made;
  return made;
}

// The kept s_server reversing each line it receives: TLS 1.2 (AES128-SHA),
// or one speaking TLS 1.3 alone.
std::unique_ptr<nettest::kept_peer_t> tls_server(const std::vector<std::string>& options) {
  const bool tls13 = std::find(options.begin(), options.end(), "-tls1_3") != options.end();
  return std::make_unique<nettest::kept_peer_t>(nettest::kept_peer_t{testsupport::kept_peer_port(tls13 ? "net_tls13" : "net_tls")});
}
#else
// A self-signed certificate for localhost and 127.0.0.1, its key, and its
// digests as openssl prints them ("AB:CD:..."), made once for the suite.
struct certificate_t {
  testsupport::test_pki_t pki;
  std::string cert = pki.self_signed("localhost", "localhost", "DNS:localhost,IP:127.0.0.1").cert("localhost");
  std::string key = pki.key("localhost");
  std::string sha1 = pki.fingerprint("localhost", "sha1");
  std::string sha256 = pki.fingerprint("localhost", "sha256");
};

const certificate_t& certificate() {
  static const certificate_t made;
  return made;
}

// s_server for one connection, reversing each line it receives.
std::unique_ptr<testsupport::peer_process_t> tls_server(const std::vector<std::string>& options) {
  std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate().cert,
                                "-key", certificate().key, "-rev", "-naccept", "1"};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_unique<testsupport::peer_process_t>(argv, R"(ACCEPT 127\.0\.0\.1:(\d+))");
}
#endif

std::shared_ptr<net::network_connection_t> connect_tls(int port, const peer_verification_t& verification,
                                                       const std::string& host = "127.0.0.1") {
  auto tcp = std::make_shared<tcp_connection_t>(host, port);
  return ssl_subsystem_t::Instance().CreateTlsv12Connection(tcp, verification);
}

// The lines of a failed connection from the layer that names the failure outwards.
std::vector<std::string> failure_lines(const std::function<void()>& connect, const std::string& innermost) {
  std::string what;
  try {
    connect();
    what = testsupport::kNoException;
  } catch (const openssl_exc_t& e) {
    what = e.what();
  }
  auto lines = lines_of(what);
  const auto first = std::find(lines.begin(), lines.end(), innermost);
  return first == lines.end() ? lines : std::vector<std::string>(first, lines.end());
}

const std::vector<std::string> kHandshakeFailed = {
    "SSL_connect() function call has failed.", "Failed to establish connection with the SSL server.",
    "Cannot initialize new SSL connection.", "Cannot initialize TLSv1.2 connection"};

TEST(SslConnection, Tls12SessionVerifiedByItsCaCarriesDataAndLogsItsCipher) {
  const auto server = tls_server({"-tls1_2", "-cipher", "AES128-SHA"});
  log_capture_t log;
  auto connection = connect_tls(server->port(), peer_verification_t::WithCaFile(certificate().cert));
  EXPECT_THAT(log.text(), HasSubstr("Number of bits used to crypt SSL traffic: [128]."));
  EXPECT_THAT(log.text(), HasSubstr("Protocol used to crypt SSL traffic: [AES128-SHA]."));
  EXPECT_THAT(log.text(), HasSubstr("Connection with the SSL server was established."));
  EXPECT_EQ(connection->GetHostName(), "127.0.0.1");

  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  const std::string line = "hello tls\n";
  ASSERT_EQ(device.Write(line.data(), line.size()), line.size());
  std::string reply(9, '\0');
  ASSERT_EQ(device.Read(reply.data(), reply.size()), reply.size());
  EXPECT_EQ(reply, "slt olleh");
}

TEST(SslConnection, ServerIsTrustedOnlyByItsChainAndNameOrByItsPinnedDigest) {
  struct row_t {
    std::string name;
    peer_verification_t verification;
    std::string host;
    bool accepted;
  };
  const auto& c = certificate();
  std::string sha256Plain = c.sha256;
  sha256Plain.erase(std::remove(sha256Plain.begin(), sha256Plain.end(), ':'), sha256Plain.end());
  std::transform(sha256Plain.begin(), sha256Plain.end(), sha256Plain.begin(), ::tolower);
  std::string wrong = c.sha256;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  peer_verification_t otherName = peer_verification_t::WithCaFile(c.cert);
  otherName.host_name = "other.example";
  const std::vector<row_t> rows = {
      {"system store", peer_verification_t{}, "127.0.0.1", false},
      {"its CA, by address", peer_verification_t::WithCaFile(c.cert), "127.0.0.1", true},
      {"its CA, by name", peer_verification_t::WithCaFile(c.cert), "localhost", true},
      {"its CA, another name", otherName, "127.0.0.1", false},
      {"SHA-1 pin", peer_verification_t::Pinned(c.sha1), "127.0.0.1", true},
      {"SHA-256 pin, lower case without colons", peer_verification_t::Pinned(sha256Plain), "127.0.0.1", true},
      {"wrong SHA-256 pin", peer_verification_t::Pinned(wrong), "127.0.0.1", false},
  };
  nettest::resolver_scope_t resolver({{"localhost", {"127.0.0.1"}}, {"127.0.0.1", {"127.0.0.1"}}});
  for (const auto& row : rows) {
    const auto server = tls_server({"-tls1_2"});
    const auto lines = failure_lines([&] { connect_tls(server->port(), row.verification, row.host); },
                                     kHandshakeFailed.front());
    const auto expected = row.accepted ? std::vector<std::string>{testsupport::kNoException} : kHandshakeFailed;
    EXPECT_EQ(lines, expected) << row.name;
  }
}

TEST(SslConnection, MalformedPinIsRefusedBeforeTheHandshake) {
  for (const std::string& pin : std::vector<std::string>{"12:34", "zz" + std::string(38, '0'), std::string(41, 'a')})
    EXPECT_THAT(testsupport::what_of([&] { net::ssl::ParseThumbprint(pin); }), HasSubstr("[" + pin + "]")) << pin;
  EXPECT_EQ(net::ssl::ParseThumbprint("0A:0b:" + std::string(36, 'f')).size(), 20u);
}

TEST(SslConnection, ServerSpeakingOnlyTls13FailsTheHandshakeThroughEveryLayer) {
  const auto server = tls_server({"-tls1_3"});
  log_capture_t log;
  const auto lines = failure_lines(
      [&] { connect_tls(server->port(), peer_verification_t::WithCaFile(certificate().cert)); },
      kHandshakeFailed.front());
  EXPECT_EQ(lines, kHandshakeFailed);
  EXPECT_THAT(log.text(), HasSubstr("Establishing connection with the SSL server... Failed."));
}

TEST(SslConnection, Ssl3IsNotOfferedByTheLibrary) {
  const auto silent = nettest::socat_peer("STDIO");
  auto tcp = std::make_shared<tcp_connection_t>("127.0.0.1", silent->port());
  const std::vector<std::string> expected = {
      "Version 3 of the SSL protocol is not supported by the OpenSSL libraries.", "Cannot initialize SSLv3 connection"};
  EXPECT_EQ(failure_lines([&] { ssl_subsystem_t::Instance().CreateSslv3Connection(tcp); }, expected.front()),
            expected);
}

TEST(SslConnection, SilentServerEndsTheHandshakeAtItsTimeLimit) {
  const auto silent = nettest::socat_peer("STDIO");
  auto& subsystem = ssl_subsystem_t::Instance();
  const auto previous = subsystem.GetHandshakeTimeout();
  subsystem.SetHandshakeTimeout(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const auto lines = failure_lines([&] { connect_tls(silent->port(), peer_verification_t{}); }, "SSL connection timeout.");
  const auto took = std::chrono::steady_clock::now() - start;
  subsystem.SetHandshakeTimeout(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"SSL connection timeout.", "Failed to establish connection with the SSL server.",
                                             "Cannot initialize new SSL connection.", "Cannot initialize TLSv1.2 connection"}));
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, testsupport::seconds_bound(5));
}

#ifdef _WIN32
// The kept socat TLS server that sends "hi" and ends each session, and its
// own certificate.
std::unique_ptr<nettest::kept_peer_t> ending_tls_server() {
  return std::make_unique<nettest::kept_peer_t>(nettest::kept_peer_t{testsupport::kept_peer_port("net_tls_hi")});
}
const certificate_t& ending_server_certificate() {
  static const certificate_t made("net_tls_hi");
  return made;
}
#else
// socat as a TLS server that runs a command for the one connection.
std::unique_ptr<testsupport::peer_process_t> socat_tls_server(const std::string& command) {
  return std::make_unique<testsupport::peer_process_t>(
      std::vector<std::string>{"socat", "-d", "-d",
                               "OPENSSL-LISTEN:0,bind=127.0.0.1,verify=0,cert=" + certificate().cert +
                                   ",key=" + certificate().key,
                               "SYSTEM:" + command},
      nettest::kSocatListening);
}
std::unique_ptr<testsupport::peer_process_t> ending_tls_server() { return socat_tls_server("printf hi"); }
const certificate_t& ending_server_certificate() { return certificate(); }
#endif

TEST(SslConnection, ReadReturnsZeroOnceTheServerHasEndedTheSession) {
  const auto server = ending_tls_server();
  auto connection = connect_tls(server->port(), peer_verification_t::Pinned(ending_server_certificate().sha256));
  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  char buffer[8] = {};
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 2u);
  EXPECT_EQ(std::string(buffer, 2), "hi");
  EXPECT_EQ(connection->Read(buffer, sizeof(buffer)), 0);
}

TEST(SslConnection, WritingToAServerThatHasGoneFailsWithoutEndingTheProcess) {
#ifdef _WIN32
  // The kept server cannot be stopped by the test: it ends the session itself.
  const auto server = ending_tls_server();
  auto connection = connect_tls(server->port(), peer_verification_t::Pinned(ending_server_certificate().sha256));
#else
  const auto server = socat_tls_server("cat");
  auto connection = connect_tls(server->port(), peer_verification_t::Pinned(certificate().sha256));
  server->stop();
#endif
  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  const std::string block(64 * 1024, 'x');
  // The first writes may still land in the socket's buffer; a broken pipe follows.
  const std::string what = testsupport::what_of<openssl_exc_t>([&] {
    for (int i = 0; i < 1000; ++i) device.Write(block.data(), block.size());
  });
  EXPECT_THAT(what, HasSubstr("Failed to sent data using SSL channel: ["));
}

// The checks other TLS clients make with the trust rule's helpers agree with
// what openssl prints and what the certificate names.
TEST(TrustRule, DigestPinAndNameChecksFollowTheCertificate) {
  const auto& c = certificate();
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(c.cert.c_str(), "r"), &BIO_free);
  ASSERT_NE(file, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  ASSERT_NE(x509, nullptr);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(i2d_X509(x509.get(), nullptr)));
  unsigned char* out = der.data();
  i2d_X509(x509.get(), &out);

  EXPECT_EQ(net::ssl::CertificateDigest(der, 20), net::ssl::ParseThumbprint(c.sha1));
  EXPECT_EQ(net::ssl::CertificateDigest(der, 32), net::ssl::ParseThumbprint(c.sha256));
  EXPECT_TRUE(net::ssl::MatchesPin(x509.get(), net::ssl::ParseThumbprint(c.sha1)));
  EXPECT_TRUE(net::ssl::MatchesPin(x509.get(), net::ssl::ParseThumbprint(c.sha256)));
  auto other = net::ssl::ParseThumbprint(c.sha256);
  other.back() ^= 1;
  EXPECT_FALSE(net::ssl::MatchesPin(x509.get(), other));
  EXPECT_FALSE(net::ssl::MatchesPin(x509.get(), {}));
  EXPECT_FALSE(net::ssl::MatchesPin(nullptr, net::ssl::ParseThumbprint(c.sha1)));

  const struct {
    const char* name;
    bool named;
  } names[] = {{"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true}, {"127.0.0.2", false},
               {"::1", false},      {"other.test", false}, {"", false}};
  for (const auto& n : names) EXPECT_EQ(net::ssl::CertificateNamesHost(x509.get(), n.name), n.named) << n.name;
  EXPECT_FALSE(net::ssl::CertificateNamesHost(nullptr, "localhost"));
}

}  // namespace ssl_connection_test
