// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include "tests/support/peer_process.h"
#endif
#include "tests/support/temp_dir.h"
#include "tests/vsphere/tls_material.h"

namespace vspheretest {

// The vSphere simulator (tests/fixtures/vsim) on 127.0.0.1 with a
// certificate of its own, the datastore "nfcds" on a temporary folder, and
// its CA trusted while the object lives. Under wine it runs on the Linux
// side, started through the peer keeper; folder() is then this side's path
// of the folder, and url() the path the simulator serves it under.
class vsim_peer_t {
#ifdef _WIN32
  using peer_t = testsupport::linux_peer_t;
#else
  using peer_t = testsupport::peer_process_t;
#endif

 public:
  struct options_t {
    std::string nfcHost = "nfc.example.test";
    int nfcPort = 9902;
    std::string thumbprint = "AA:BB:CC";
    std::string certCommonName = "127.0.0.1";
    // False: the client trusts a CA of its own that did not sign the server's certificate.
    bool trustServerCa = true;
    // Stall as many TLS handshakes as stall_handshakes() asks.
    bool stallable = false;
    // The datastore's folder; empty: a temporary folder of its own.
    std::string folder;
  };

  vsim_peer_t() : vsim_peer_t(options_t()) {}
  explicit vsim_peer_t(const options_t& options)
      : m_tls(options.certCommonName),
        m_otherTls(options.trustServerCa ? nullptr : std::make_unique<tls_material_t>()),
        m_trust(m_otherTls ? m_otherTls->ca() : m_tls.ca()),
        m_folderPath(options.folder.empty() ? m_folder.path() : options.folder) {
    m_peer = std::make_unique<peer_t>(
        std::vector<std::string>{EXTRACT_VSIM, "-cert", m_tls.cert(), "-key", m_tls.key(), "-folder", m_folderPath,
                                 "-nfc-host=" + options.nfcHost, "-nfc-port", std::to_string(options.nfcPort),
                                 "-nfc-thumbprint", options.thumbprint, "-calls", CallsFile(), "-stall-file",
                                 options.stallable ? StallFile() : ""},
        R"(URL https://[^ ]*127\.0\.0\.1:(\d+)/sdk)", 60);
    if (!m_peer->wait_for("READY", 30)) throw std::runtime_error("simulator not ready:\n" + m_peer->output());
    std::smatch found;
    const std::string out = m_peer->output();
    if (std::regex_search(out, found, std::regex(R"(DATASTORE (\S+) (\S+) )"))) {
      datastoreId = found[1];
      datastoreName = found[2];
    }
    if (std::regex_search(out, found, std::regex(R"(DATACENTER (\S+))"))) datacenterId = found[1];
    const std::regex host(R"(HOST (\S+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), host); it != std::sregex_iterator(); ++it)
      hosts.push_back((*it)[1]);
  }

  int port() const { return m_peer->port(); }
  const std::string& folder() const { return m_folderPath; }
#ifdef _WIN32
  std::string url() const { return testsupport::linux_path(m_folderPath); }
#else
  std::string url() const { return m_folderPath; }
#endif
  const tls_material_t& tls() const { return m_tls; }

  // The "CALL <method> <body>" lines logged so far for one method.
  std::vector<std::string> calls(const std::string& method) const {
    std::vector<std::string> lines;
    std::ifstream in(CallsFile());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("CALL " + method + " ", 0) == 0) lines.push_back(line);
    return lines;
  }
  std::size_t call_count() const {
    std::size_t count = 0;
    std::ifstream in(CallsFile());
    for (std::string line; std::getline(in, line);) count += line.rfind("CALL ", 0) == 0 ? 1 : 0;
    return count;
  }

  // The next `count` TLS handshakes stall until the client's connect time-out.
  void stall_handshakes(int count) const { std::ofstream(StallFile()) << count; }

  std::string datastoreId;
  std::string datastoreName;
  std::string datacenterId;
  std::vector<std::string> hosts;

 private:
  // Written by the simulator before it serves each request; its piped output may lag behind.
  std::string CallsFile() const { return m_logDir.path() + "/calls.log"; }
  std::string StallFile() const { return m_logDir.path() + "/stall"; }

  tls_material_t m_tls;
  std::unique_ptr<tls_material_t> m_otherTls;
  trusted_ca_t m_trust;
  testsupport::temp_dir_t m_folder;
  std::string m_folderPath;
  testsupport::temp_dir_t m_logDir;
  std::unique_ptr<peer_t> m_peer;
};

}  // namespace vspheretest
