// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/test_pki.h"

namespace vspheretest {

// A CA and a server certificate for 127.0.0.1 issued by it, made with
// openssl in a temporary folder. `commonName` names the server.
struct tls_material_t {
  explicit tls_material_t(const std::string& commonName = "127.0.0.1") { pki.issued("server", commonName); }

  std::string ca() const { return pki.ca(); }
  std::string cert() const { return pki.cert("server"); }
  std::string key() const { return pki.key("server"); }

  testsupport::test_pki_t pki;
};

// A self-signed certificate and its key, made with openssl in a temporary
// folder; `commonName` names the server.
struct self_signed_t {
  explicit self_signed_t(const std::string& commonName) { pki.self_signed("self", commonName); }
  std::string cert() const { return pki.cert("self"); }
  std::string key() const { return pki.key("self"); }

  testsupport::test_pki_t pki;
};

// Trusts one CA file for the SOAP library's default verification while it lives.
class trusted_ca_t {
 public:
  explicit trusted_ca_t(const std::string& caFile) {
    const char* previous = std::getenv("SSL_CERT_FILE");
    m_had = previous != nullptr;
    if (m_had) m_previous = previous;
    set("SSL_CERT_FILE", caFile.c_str());
  }
  ~trusted_ca_t() { set("SSL_CERT_FILE", m_had ? m_previous.c_str() : nullptr); }
  trusted_ca_t(const trusted_ca_t&) = delete;
  trusted_ca_t& operator=(const trusted_ca_t&) = delete;

 private:
  // Null unsets.
  static void set(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
#endif
  }

  bool m_had = false;
  std::string m_previous;
};

}  // namespace vspheretest
