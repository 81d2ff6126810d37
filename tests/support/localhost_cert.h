// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "tests/support/pod_test_connector.h"
#include "tests/support/test_pki.h"

namespace testsupport {

// A self-signed certificate for localhost and 127.0.0.1 and its key, for a TLS service on
// loopback, in a folder that lives as long as this.
struct localhost_tls_t {
  localhost_tls_t()
      : made(pki.self_signed("localhost", "localhost", "DNS:localhost,IP:127.0.0.1").ok()),
        cert(pki.cert("localhost")),
        key(pki.key("localhost")) {}

  // The pod fixture's arguments and the connector options that check its certificate.
  std::vector<std::string> service_args() const { return {"--tls", cert, key}; }
  pod_test_connector_t::options_t connector() const {
    pod_test_connector_t::options_t options;
    options.tls = true;
    options.caFile = cert;
    return options;
  }

  test_pki_t pki;
  bool made;
  std::string cert;
  std::string key;
};

}  // namespace testsupport
