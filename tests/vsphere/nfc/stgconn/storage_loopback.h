// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fake NFC host and the vSphere simulator on loopback, the simulator's
// tickets naming the fake's port and certificate, and the connection "vc1"
// allocated in the process's pool. Leaves the NFC connection cache empty.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vsphere/nfc/nfc_host_peer.h"
#include "tests/vsphere/short_waits.h"
#include "tests/vsphere/vsim_peer.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"
#include "vsphere/wait_seam.h"

namespace stgconn_test {

inline std::vector<std::string> host_switches(std::vector<std::string> switches, const std::string& root) {
  switches.push_back("--root");
  switches.push_back(root);
  return switches;
}

// Counts the pauses between passes over the hosts (and takes no time for them).
class pause_counter_t {
 public:
  static constexpr std::int32_t kPauseMs = 7;
  pause_counter_t() {
    auto times = kolvavi::get_wait_times();
    times.nfcReconnectPauseMs = kPauseMs;
    m_previousTimes = kolvavi::set_wait_times(times);
    count() = 0;
    m_previousSleep = kolvavi::SetSleepCall(&sleep);
  }
  ~pause_counter_t() {
    kolvavi::SetSleepCall(m_previousSleep);
    kolvavi::set_wait_times(m_previousTimes);
  }
  int pauses() const { return count(); }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> value{0};
    return value;
  }
  static void sleep(std::int32_t ms) {
    if (ms == kPauseMs) {
      ++count();
      return;
    }
    util_sleep(ms);
  }
  static void util_sleep(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  kolvavi::wait_times_t m_previousTimes;
  kolvavi::sleep_call_t m_previousSleep;
};

inline void drain_cache(const nfc::stgconn::stg_reference_t& reference) {
  while (nfc::nfc_cash_t::instance().take_connection(reference)) {
  }
}

class storage_loopback_t {
 public:
  struct options_t {
    std::vector<std::string> hostSwitches;
    // Empty: the fake's own SHA-1 thumbprint.
    std::string thumbprint;
    // The simulator can stall TLS handshakes (vsim_peer_t::stall_handshakes).
    bool stallable = false;
    int soapSocketSeconds = 20;
    // The ESX host name the tickets give.
    std::string ticketHost = "127.0.0.1";
    // The host keeps the files of "[nfcds] path" in the simulator's datastore
    // folder (datastore_folder()), so that both see the same files.
    bool sharedDatastore = false;
  };

  storage_loopback_t() : storage_loopback_t(options_t()) {}
  explicit storage_loopback_t(const options_t& options)
      : soapWaits(options.soapSocketSeconds),
        host(host_switches(shared_switches(options, root.path()), root.path())),
        sim(sim_options(host, options)) {
    auto spec = std::make_shared<kolvavi::vi_connection_spec_t>("vc1", "127.0.0.1", sim.port(), "user", "pass", "");
    kolvavi::get_vi_connections_pool()->AllocateConnection(spec);
    drain_cache(reference());
  }
  ~storage_loopback_t() {
    drain_cache(reference());
    // A fresh entry in place of the connected one: its session ends now, while
    // the simulator still answers, and not at the pool's end after the test.
    kolvavi::get_vi_connections_pool()->AllocateConnection(
        std::make_shared<kolvavi::vi_connection_spec_t>("vc1", "127.0.0.1", sim.port(), "user", "pass", ""));
  }

  nfc::stgconn::stg_reference_t reference(const std::string& nfchost = "") const {
    return nfc::stgconn::stg_reference_t("conn:vc1,stg:" + sim.datastoreId +
                                         (nfchost.empty() ? "" : ",nfchost:" + nfchost));
  }
  std::vector<std::string> sorted_hosts() const {
    auto hosts = sim.hosts;
    std::sort(hosts.begin(), hosts.end());
    return hosts;
  }
  // The folder of the datastore's files when they are shared.
  std::string datastore_folder() const { return root.path() + "/datastore"; }
  // The fake's event lines that start with the text.
  int events(const std::string& start) const {
    const std::string out = host.output();
    int n = 0;
    std::size_t at = 0;
    while ((at = out.find(start, at)) != std::string::npos) {
      if (at == 0 || out[at - 1] == '\n') ++n;
      at += start.size();
    }
    return n;
  }
  // Host-list queries the simulator has served.
  std::size_t host_list_queries() const {
    std::size_t n = 0;
    for (const auto& line : sim.calls("RetrieveProperties"))
      if (std::regex_search(line, std::regex("pathSet>host<"))) ++n;
    return n;
  }

  vspheretest::short_waits_t soapWaits;
  nfc_test::short_nfc_waits_t nfcWaits;
  testsupport::temp_dir_t root;
  nfc_test::nfc_host_t host;
  vspheretest::vsim_peer_t sim;

 private:
  // A member: the shared folder lies under `root`, made before the peers.
  vspheretest::vsim_peer_t::options_t sim_options(const nfc_test::nfc_host_t& host, const options_t& options) const {
    vspheretest::vsim_peer_t::options_t sim;
    sim.nfcHost = options.ticketHost;
    sim.nfcPort = host.port();
    sim.thumbprint = options.thumbprint.empty() ? host.thumbprint() : options.thumbprint;
    sim.stallable = options.stallable;
    if (options.sharedDatastore) sim.folder = datastore_folder();
    return sim;
  }
  static std::vector<std::string> shared_switches(const options_t& options, const std::string& root) {
    std::vector<std::string> switches = options.hostSwitches;
    if (options.sharedDatastore) {
      std::filesystem::create_directories(root + "/datastore");
      switches.push_back("--datastore");
      switches.push_back("nfcds=" + root + "/datastore");
    }
    return switches;
  }
};

}  // namespace stgconn_test
