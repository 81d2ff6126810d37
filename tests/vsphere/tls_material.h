// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vspheretest {

// A CA and a server certificate for 127.0.0.1 signed by it, made with
// openssl in a temporary folder. `commonName` names the server.
struct tls_material_t {
  explicit tls_material_t(const std::string& commonName = "127.0.0.1") {
    const std::string d = "'" + dir.path() + "'";
    const std::string command =
        "(cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=vsphere-test-ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" +
        commonName +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2) 2>&1";
    int status = -1;
    const std::string output = testsupport::run(command, &status);
    EXPECT_EQ(status, 0) << output;
  }

  std::string ca() const { return dir / "ca.pem"; }
  std::string cert() const { return dir / "server.pem"; }
  std::string key() const { return dir / "server.key"; }

  testsupport::temp_dir_t dir;
};

// A self-signed certificate and its key, made with openssl in a temporary
// folder; `commonName` names the server.
struct self_signed_t {
  explicit self_signed_t(const std::string& commonName) {
    int status = -1;
    const std::string output =
        testsupport::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + commonName + " -keyout '" +
                             key() + "' -out '" + cert() + "' 2>&1",
                         &status);
    EXPECT_EQ(status, 0) << output;
  }
  std::string cert() const { return dir / "self.pem"; }
  std::string key() const { return dir / "self.key"; }

  testsupport::temp_dir_t dir;
};

// A certificate's digest ("sha1" or "sha256") as openssl prints it ("AB:CD:...").
inline std::string thumbprint_of(const std::string& certFile, const std::string& digest = "sha1") {
  const std::string text = testsupport::run("openssl x509 -in '" + certFile + "' -noout -fingerprint -" + digest);
  const auto equal = text.find('=');
  std::string value = equal == std::string::npos ? std::string() : text.substr(equal + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// Trusts one CA file for the SOAP library's default verification while it lives.
class trusted_ca_t {
 public:
  explicit trusted_ca_t(const std::string& caFile) {
    const char* previous = std::getenv("SSL_CERT_FILE");
    m_had = previous != nullptr;
    if (m_had) m_previous = previous;
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  }
  ~trusted_ca_t() {
    if (m_had)
      ::setenv("SSL_CERT_FILE", m_previous.c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }
  trusted_ca_t(const trusted_ca_t&) = delete;
  trusted_ca_t& operator=(const trusted_ca_t&) = delete;

 private:
  bool m_had = false;
  std::string m_previous;
};

}  // namespace vspheretest
