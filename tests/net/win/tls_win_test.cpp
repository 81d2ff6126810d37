// SPDX-License-Identifier: GPL-3.0-or-later
// TLS 1.2 under wine against the Linux side's openssl s_server (kept by the
// CTest steps, its certificates made by them): the cipher's log lines, data
// both ways, which CA files and pins the client accepts, and the system's
// ROOT store, which does not know the server, as the trust without either.
#include "core/win/windows_api.h"
#include <wincrypt.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/connection_dev.h"
#include "net/ssl_connection.h"
#include "net/system_trust.h"
#include "net/tcp_connection.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"

namespace {

using net::ssl::peer_verification_t;
using net::ssl::ssl_subsystem_t;
using net::tcp::tcp_connection_t;
using testing::HasSubstr;

// One name selects both the running server's port and the directory with its certificates.
const char kServer[] = "net_tls";

std::string peer_file(const std::string& name) { return testsupport::kept_peer_dir(kServer) + "/" + name; }

// The hex digest of a PEM certificate's DER bytes.
std::string fingerprint(const std::string& pemFile, const EVP_MD* digest) {
  std::FILE* file = std::fopen(pemFile.c_str(), "rb");
  // An unreadable file gives an empty text, as does one that holds no certificate, so callers have
  // to check for it before using the result as a pin.
  if (file == nullptr) return "";
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string text;
  // The digest is taken over the certificate's DER form, so the PEM armour and its line breaks
  // have no influence on it.
  if (certificate != nullptr && X509_digest(certificate, digest, bytes, &length) == 1) {
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
      if (i != 0) text += ':';
      // High half first: a byte of 171 gives 10 and 11, so "ab". With the colons, SHA-1's 20 bytes
      // become 59 characters and SHA-256's 32 become 95.
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 15];
    }
  }
  // Also reached when no certificate was read; X509_free accepts a null pointer.
  X509_free(certificate);
  return text;
}

// The TCP connection is made first and then handed to the TLS layer. A server that is not accepted
// shows up as an exception from here, which the tests below turn into text.
std::shared_ptr<net::network_connection_t> connect_tls(const peer_verification_t& verification) {
  auto tcp = std::make_shared<tcp_connection_t>("127.0.0.1", testsupport::kept_peer_port(kServer));
  return ssl_subsystem_t::Instance().CreateTlsv12Connection(tcp, verification);
}

TEST(WinTls, Tls12SessionVerifiedByItsCaLogsItsCipherAndCarriesData) {
  // The capture must exist before connecting, since the cipher's lines are logged while the
  // session is set up.
  log_capture_t log;
  auto connection = connect_tls(peer_verification_t::WithCaFile(peer_file("cert.pem")));
  EXPECT_THAT(log.text(), HasSubstr("Number of bits used to crypt SSL traffic: [128]."));
  EXPECT_THAT(log.text(), HasSubstr("Protocol used to crypt SSL traffic: [AES128-SHA]."));

  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  // The line break tells the server that the line is complete; it answers with the characters
  // before it in reverse order.
  const std::string line = "hello tls\n";
  ASSERT_EQ(device.Write(line.data(), line.size()), line.size());
  // Nine characters are "hello tls" without its line break, so the read asks for exactly the
  // reversed text.
  std::string reply(9, '\0');
  ASSERT_EQ(device.Read(reply.data(), reply.size()), reply.size());
  EXPECT_EQ(reply, "slt olleh");
}

TEST(WinTls, TheServerIsTrustedByItsCaOrEitherPinAndRefusedOtherwise) {
  const std::string sha1 = fingerprint(peer_file("cert.pem"), EVP_sha1());
  const std::string sha256 = fingerprint(peer_file("cert.pem"), EVP_sha256());
  // Both digests come from the same file, so an empty one means that the certificate could not be
  // read, and the pins below would test nothing.
  ASSERT_FALSE(sha1.empty());
  std::string wrong = sha256;
  // Changes one hex digit and nothing else. The pin keeps its length and colons, so it is refused
  // because it does not match and not because it is malformed.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct row_t {
    std::string name;
    peer_verification_t verification;
    bool accepted;
  };
  const std::vector<row_t> rows = {
      {"its CA", peer_verification_t::WithCaFile(peer_file("cert.pem")), true},
      {"SHA-1 pin", peer_verification_t::Pinned(sha1), true},
      {"SHA-256 pin", peer_verification_t::Pinned(sha256), true},
      {"wrong SHA-256 pin", peer_verification_t::Pinned(wrong), false},
      {"another CA", peer_verification_t::WithCaFile(peer_file("other.pem")), false},
  };
  for (const auto& row : rows) {
    // The connection is dropped at once; whether it came about is all that counts.
    const std::string what = testsupport::what_of([&] { connect_tls(row.verification); });
    if (row.accepted)
      EXPECT_EQ(what, testsupport::kNoException) << row.name;
    else
      EXPECT_THAT(what, HasSubstr("SSL_connect() function call has failed.")) << row.name;
  }
}

// OpenSSL reads no Windows store: a context holds the ROOT store's certificates
// only because they were loaded into it.
TEST(WinTls, AContextTrustsEveryCertificateOfTheSystemRootStore) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  net::ssl::LoadSystemTrust(context);
  // The store still belongs to the context and goes with it, so it is not freed separately.
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  int roots = 0;
  int missing = 0;
  // Each call frees the entry passed to it, so neither the skip below nor the end of the loop
  // leaves one to release.
  for (PCCERT_CONTEXT entry = ::CertEnumCertificatesInStore(store, nullptr); entry != nullptr;
       entry = ::CertEnumCertificatesInStore(store, entry)) {
    // d2i_X509 moves the pointer it is given past the data, so it works on a copy and the entry
    // stays intact.
    const unsigned char* der = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    // An entry OpenSSL cannot decode could not have been loaded either, so it counts neither as a
    // root nor as missing.
    if (certificate == nullptr) continue;
    ++roots;
    X509_OBJECT* object = X509_OBJECT_new();
    // The object takes a reference of its own, which is why the certificate is still freed
    // separately below.
    X509_OBJECT_set1_X509(object, certificate);
    // The match compares the certificates themselves, so another root with the same subject name
    // does not pass for this one.
    if (X509_OBJECT_retrieve_match(X509_STORE_get0_objects(trusted), object) == nullptr) ++missing;
    X509_OBJECT_free(object);
    X509_free(certificate);
  }
  ::CertCloseStore(store, 0);
  SSL_CTX_free(context);
  // With an empty store, nothing could be missing and the next check would pass without having
  // compared anything.
  EXPECT_GT(roots, 0) << "the prefix's ROOT store is empty";
  EXPECT_EQ(missing, 0) << "of " << roots;
}

// The system's roots (wine's ROOT store shows the host's) do not hold the
// test's own CA.
TEST(WinTls, WithoutItsCaInTheSystemRootStoreTheServerIsRefused) {
  // A default verification carries neither a CA file nor a pin, so the decision falls to the
  // system's roots.
  EXPECT_THAT(testsupport::what_of([&] { connect_tls(peer_verification_t{}); }),
              HasSubstr("SSL_connect() function call has failed."));
}

}  // namespace
