// SPDX-License-Identifier: GPL-3.0-or-later
// A connection specification's pinned thumbprint under wine, against the
// scripted web service a CTest step keeps on the Linux side with a
// self-signed certificate: its SHA-1 or SHA-256 digest is accepted, another
// certificate's digest or no pin is refused before any request leaves.
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/short_waits.h"
#include "tests/vsphere/win/kept_peers.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace soap_pin_win_test {

using testing::HasSubstr;
using testing::StartsWith;

// The requests the scripted service has logged so far; it logs each before it answers it.
std::size_t served_calls() {
  std::istringstream in(testsupport::kept_peer_output("vim_script"));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.rfind("CALL ", 0) == 0 ? 1 : 0;
  return count;
}

TEST(WinSoapPinnedThumbprint, ThePinAloneDecidesWhetherTheSelfSignedServiceIsReached) {
  const struct {
    const char* name;
    std::string thumbprint;
    bool reached;
  } rows[] = {
      {"its SHA-1 digest", vspheretest::kept_thumbprint("vim_script"), true},
      {"its SHA-256 digest", vspheretest::kept_thumbprint("vim_script", "thumbprint256.txt"), true},
      {"another certificate's digest", vspheretest::kept_thumbprint("nfc_host"), false},
      {"no pin", "", false},
  };
  const vspheretest::short_waits_t waits(10 * testsupport::slowdown());
  const int port = testsupport::kept_peer_port("vim_script");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.reached) {
      ASSERT_FALSE(row.thumbprint.empty());
    }
    const std::size_t before = served_calls();
    // Through the pool, as a connection specification carries the pin.
    kolvavi::vi_connections_pool_t pool;
    pool.AllocateConnection(
        std::make_shared<kolvavi::vi_connection_spec_t>("vc", "127.0.0.1", port, "user", "secret", row.thumbprint));
    const std::string what = testsupport::what_of([&] { pool.GetConnection("vc"); });
    if (row.reached) {
      EXPECT_EQ(what, testsupport::kNoException);
    } else {
      EXPECT_THAT(what, StartsWith("Cannot get service content.\nSoap fault. "));
      EXPECT_THAT(what, HasSubstr("SOAP connection is not available. Connection ID: [vc]."));
      EXPECT_EQ(served_calls(), before) << "nothing reached the service";
    }
  }
}

}  // namespace soap_pin_win_test
