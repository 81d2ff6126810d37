// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include "tests/support/peer_process.h"
#endif
#include "tests/support/time_bounds.h"
#include "tests/vsphere/tls_material.h"
#include "vsphere/vim/connection.h"

namespace vspheretest {

// A Linux peer the test starts: under wine on the Linux side, through the
// peer keeper, the Windows paths of its arguments made Linux ones.
#ifdef _WIN32
using script_process_t = testsupport::linux_peer_t;
#else
using script_process_t = testsupport::peer_process_t;
#endif

// tests/fixtures/vim_script_peer.py serving with the given certificate and key.
inline std::vector<std::string> vim_script_peer_argv(const std::string& cert, const std::string& key,
                                                     const std::vector<std::string>& script) {
  std::vector<std::string> all{"/usr/bin/python3",
                               std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/vim_script_peer.py", cert, key};
  all.insert(all.end(), script.begin(), script.end());
  return all;
}

// The peer's "CALL <method> <first path>" lines, joined.
inline std::string vim_calls(const script_process_t& peer) {
  std::string text;
  std::istringstream out(peer.output());
  for (std::string line; std::getline(out, line);)
    if (line.rfind("CALL ", 0) == 0) text += line.substr(5) + " ";
  return text;
}

// tests/fixtures/vim_script_peer.py with its own certificate, trusted while it lives.
struct scripted_peer_t {
  explicit scripted_peer_t(const std::vector<std::string>& script)
      : trust(tls.ca()), peer(vim_script_peer_argv(tls.cert(), tls.key(), script), R"(PORT (\d+))") {}

  boost::shared_ptr<kolvavi::IViConnection> connect() const {
    return kolvavi::create_vi_connection("127.0.0.1", peer.port(), "user", "secret");
  }
  std::string calls() const { return vim_calls(peer); }
  // The calls once they are `expected`, or what came within the bound: a
  // request the client sends last (a logout) may still be on its way.
  std::string calls_once(const std::string& expected, int seconds = 5) const {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(seconds);
    std::string now = calls();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = calls();
    }
    return now;
  }

  tls_material_t tls;
  trusted_ca_t trust;
  script_process_t peer;
};

}  // namespace vspheretest
