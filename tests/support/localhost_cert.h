// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "tests/support/pod_test_connector.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// Writes a self-signed certificate for localhost and 127.0.0.1 and its key with openssl; true
// when openssl succeeded.
inline bool make_localhost_cert(const std::string& cert, const std::string& key) {
  int status = -1;
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
      "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
          key + "' -out '" + cert + "' 2>/dev/null",
      &status);
  return status == 0;
}

// A certificate and key for a TLS service on loopback, in a folder that lives as long as this.
struct localhost_tls_t {
  localhost_tls_t() : cert(dir / "cert.pem"), key(dir / "key.pem"), made(make_localhost_cert(cert, key)) {}

  // The pod fixture's arguments and the connector options that check its certificate.
  std::vector<std::string> service_args() const { return {"--tls", cert, key}; }
  pod_test_connector_t::options_t connector() const {
    pod_test_connector_t::options_t options;
    options.tls = true;
    options.caFile = cert;
    return options;
  }

  temp_dir_t dir;
  std::string cert;
  std::string key;
  bool made;
};

}  // namespace testsupport
