// SPDX-License-Identifier: GPL-3.0-or-later
// A connection specification's pinned thumbprint against the scripted
// service (tests/fixtures/vim_script_peer.py) with certificates made by
// openssl: the pin alone decides which certificate the SOAP channel accepts,
// and a refused one is refused before any request leaves.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/short_waits.h"
#include "tests/vsphere/tls_material.h"
#include "tests/vsphere/vim_script_peer.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace soap_pin_test {

using testing::HasSubstr;
using testing::StartsWith;

// Every row runs the same path: a fresh peer serves the row's certificate, a pool gets a
// specification with the row's thumbprint, and asking the pool for the connection makes the client
// connect. The result is judged from both ends, by the exception text on the client and by the
// calls the peer printed. The rows set the pin against ordinary trust, so a matching pin has to
// win over an untrusted issuer and another host name, and a wrong pin has to lose despite a
// trusted issuer.
TEST(SoapPinnedThumbprint, ThePinAloneDecidesWhichCertificateIsAccepted) {
  const vspheretest::self_signed_t selfSigned("elsewhere.test");
  // No peer serves this one; only its fingerprint is used, as a pin that cannot match the issued
  // certificate.
  const vspheretest::self_signed_t unrelated("127.0.0.1");
  const vspheretest::tls_material_t issued;  // by a CA that is trusted below, for 127.0.0.1
  const struct {
    const char* name;
    std::string cert;
    std::string key;
    bool trustIssuer;
    std::string thumbprint;
    bool reached;
  } rows[] = {
      {"a pinned self-signed certificate for another name", selfSigned.cert(), selfSigned.key(), false,
       testsupport::fingerprint_of(selfSigned.cert()), true},
      {"the same pinned by its SHA-256 digest", selfSigned.cert(), selfSigned.key(), false,
       testsupport::fingerprint_of(selfSigned.cert(), "sha256"), true},
      {"a trusted certificate for the host under another pin", issued.cert(), issued.key(), true,
       testsupport::fingerprint_of(unrelated.cert()), false},
      {"a trusted certificate for the host under its own pin", issued.cert(), issued.key(), true,
       testsupport::fingerprint_of(issued.cert()), true},
      {"a self-signed certificate without a pin", selfSigned.cert(), selfSigned.key(), false, "", false},
  };
  const vspheretest::short_waits_t waits(10 * testsupport::slowdown());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Scoped to one row, so the CA trusted here does not carry over into the next one.
    std::unique_ptr<vspheretest::trusted_ca_t> trust;
    if (row.trustIssuer) trust = std::make_unique<vspheretest::trusted_ca_t>(issued.ca());
    vspheretest::script_process_t peer(vspheretest::vim_script_peer_argv(row.cert, row.key, {}), R"(PORT (\d+))");
    // Through the pool, as a connection specification carries the pin.
    kolvavi::vi_connections_pool_t pool;
    // This only stores the specification; the connection is opened by GetConnection below, so that
    // is the call whose outcome is captured.
    pool.AllocateConnection(std::make_shared<kolvavi::vi_connection_spec_t>("vc", "127.0.0.1", peer.port(), "user",
                                                                            "secret", row.thumbprint));
    const std::string what = testsupport::what_of([&] { pool.GetConnection("vc"); });
    if (row.reached) {
      EXPECT_EQ(what, testsupport::kNoException);
      // Waits, because the peer's output may reach this process after the client already has its
      // reply.
      EXPECT_TRUE(peer.wait_for("CALL Login", 10)) << peer.output();
    } else {
      EXPECT_THAT(what, StartsWith("Cannot get service content.\nSoap fault. "));
      EXPECT_THAT(what, HasSubstr("SOAP connection is not available. Connection ID: [vc]."));
      EXPECT_EQ(vspheretest::vim_calls(peer), "") << "nothing reached the service";
    }
  }
}

}  // namespace soap_pin_test
