// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fake NFC host (tests/fixtures/nfc_host.py) on 127.0.0.1 with a
// certificate made by openssl for the test, and the short waits the tests
// use. Under wine the host runs on the Linux side, started through the peer
// keeper (tests/support/linux_side_win.h).
#include <string>
#include <vector>

#include "net/ssl_connection.h"
#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include "tests/support/peer_process.h"
#endif
#include "tests/support/test_pki.h"
#include "tests/support/time_bounds.h"
#include "vsphere/wait_seam.h"

namespace nfc_test {

// A self-signed certificate for 127.0.0.1, made by openssl for the test.
struct host_certificate_t {
  host_certificate_t() { pki.self_signed("host", "127.0.0.1", "IP:127.0.0.1"); }
  std::string cert() const { return pki.cert("host"); }
  std::string key() const { return pki.key("host"); }

  testsupport::test_pki_t pki;
};

class nfc_host_t {
 public:
  explicit nfc_host_t(const std::vector<std::string>& switches = {})
      : m_peer(command(m_tls, switches), R"(listening on 127\.0\.0\.1:(\d+))") {}

  int port() const { return m_peer.port(); }
  std::string output() const { return m_peer.output(); }
  bool wait_for(const std::string& pattern) { return m_peer.wait_for(pattern, 10); }
  const host_certificate_t& tls() const { return m_tls; }

  // The certificate's digest in the form tickets carry ("AB:CD:...").
  std::string thumbprint(const std::string& digest = "sha1") const { return m_tls.pki.fingerprint("host", digest); }

 private:
  static std::vector<std::string> command(const host_certificate_t& tls, const std::vector<std::string>& switches) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfc_host.py",
                                  "--cert",
                                  tls.cert(),
                                  "--key",
                                  tls.key()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    return argv;
  }

  host_certificate_t m_tls;
#ifdef _WIN32
  testsupport::linux_peer_t m_peer;
#else
  testsupport::peer_process_t m_peer;
#endif
};

// Waits of the NFC client shortened for the test's lifetime.
class short_nfc_waits_t {
 public:
  explicit short_nfc_waits_t(int waitSeconds = 5) {
    auto times = kolvavi::get_wait_times();
    times.nfcWaitMs = testsupport::bound_ms(waitSeconds);
    times.nfcPauseMs = 10;
    m_previous = kolvavi::set_wait_times(times);
    m_handshake = net::ssl::ssl_subsystem_t::Instance().GetHandshakeTimeout();
    net::ssl::ssl_subsystem_t::Instance().SetHandshakeTimeout(testsupport::seconds_bound(waitSeconds));
  }
  ~short_nfc_waits_t() {
    kolvavi::set_wait_times(m_previous);
    net::ssl::ssl_subsystem_t::Instance().SetHandshakeTimeout(m_handshake);
  }
  short_nfc_waits_t(const short_nfc_waits_t&) = delete;
  short_nfc_waits_t& operator=(const short_nfc_waits_t&) = delete;

 private:
  kolvavi::wait_times_t m_previous;
  std::chrono::milliseconds m_handshake{};
};

}  // namespace nfc_test
