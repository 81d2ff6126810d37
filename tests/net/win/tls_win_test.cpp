// SPDX-License-Identifier: GPL-3.0-or-later
// TLS 1.2 under wine against the Linux side's openssl s_server (kept by the
// CTest steps, its certificates made by them): the cipher's log lines, data
// both ways, and which CA files and pins the client accepts.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/connection_dev.h"
#include "net/ssl_connection.h"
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

const char kServer[] = "net_tls";

std::string peer_file(const std::string& name) { return testsupport::kept_peer_dir(kServer) + "/" + name; }

// The hex digest of a PEM certificate's DER bytes.
std::string fingerprint(const std::string& pemFile, const EVP_MD* digest) {
  std::FILE* file = std::fopen(pemFile.c_str(), "rb");
  if (file == nullptr) return "";
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string text;
  if (certificate != nullptr && X509_digest(certificate, digest, bytes, &length) == 1) {
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
      if (i != 0) text += ':';
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 15];
    }
  }
  X509_free(certificate);
  return text;
}

std::shared_ptr<net::network_connection_t> connect_tls(const peer_verification_t& verification) {
  auto tcp = std::make_shared<tcp_connection_t>("127.0.0.1", testsupport::kept_peer_port(kServer));
  return ssl_subsystem_t::Instance().CreateTlsv12Connection(tcp, verification);
}

TEST(WinTls, Tls12SessionVerifiedByItsCaLogsItsCipherAndCarriesData) {
  log_capture_t log;
  auto connection = connect_tls(peer_verification_t::WithCaFile(peer_file("cert.pem")));
  EXPECT_THAT(log.text(), HasSubstr("Number of bits used to crypt SSL traffic: [128]."));
  EXPECT_THAT(log.text(), HasSubstr("Protocol used to crypt SSL traffic: [AES128-SHA]."));

  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  const std::string line = "hello tls\n";
  ASSERT_EQ(device.Write(line.data(), line.size()), line.size());
  std::string reply(9, '\0');
  ASSERT_EQ(device.Read(reply.data(), reply.size()), reply.size());
  EXPECT_EQ(reply, "slt olleh");
}

TEST(WinTls, TheServerIsTrustedByItsCaOrEitherPinAndRefusedOtherwise) {
  const std::string sha1 = fingerprint(peer_file("cert.pem"), EVP_sha1());
  const std::string sha256 = fingerprint(peer_file("cert.pem"), EVP_sha256());
  ASSERT_FALSE(sha1.empty());
  std::string wrong = sha256;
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
    const std::string what = testsupport::what_of([&] { connect_tls(row.verification); });
    if (row.accepted)
      EXPECT_EQ(what, testsupport::kNoException) << row.name;
    else
      EXPECT_THAT(what, HasSubstr("SSL_connect() function call has failed.")) << row.name;
  }
}

}  // namespace
