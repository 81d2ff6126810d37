// SPDX-License-Identifier: GPL-3.0-or-later
// Reconnection over the simulator and the fake NFC host, the pause between
// passes counted instead of waited.
#include <gtest/gtest.h>

#include <fstream>

#include "core/exc/rethrow.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace stgconn_test {

using nfc::stgconn::stg_reconnector_t;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

enum class action_t { Current, CurrentWithCachedConnection, OpenDisk };

struct reconnect_case_t {
  const char* name;
  std::vector<std::string> hostSwitches;
  bool preferHost;  // the path names the simulator's host with the lowest id
  bool refusePreferred;
  action_t action;
  const char* error;      // in the failure's text; empty: success
  const char* connected;  // how the trace scope ends
  int pauses;
  int sessions;  // ticket logins the fake saw; -1: not checked
  std::vector<std::string> logged;
  int hostListQueries;
};

const char* const kSpecified = "Connected to the ESX storage through specified ESX. ESX: [127.0.0.1].";
const char* const kAvailable = "Connected to the ESX storage through available ESX. ESX: [127.0.0.1].";
const char* const kNoPreferred = "There is no preferred NFC server.";
const std::string kDisk = "disk.vmdk";

const reconnect_case_t kCases[] = {
    {"NoPreferredHostUsesAnyHost", {}, false, false, action_t::Current, "", kAvailable, 0, 1, {kNoPreferred}, 1},
    {"CachedConnectionNeedsNoVsphere",
     {},
     false,
     false,
     action_t::CurrentWithCachedConnection,
     "",
     kAvailable,
     0,
     0,
     {kNoPreferred},
     0},
    {"PreferredHostFirst", {}, true, false, action_t::Current, "", kSpecified, 0, 1, {"Preferred NFC server: ["}, 0},
    // Six passes on the preferred host, then any host of the datastore.
    {"RefusedPreferredHostGetsSixPassesThenAnyHost",
     {},
     true,
     true,
     action_t::Current,
     "",
     kAvailable,
     5,
     -1,
     {"Preferred NFC server: [", "NFC reconnection timeout: [0] sec."},
     1},
    {"NoHostLeftAndNoFailureHandedOver",
     {"--refuse-first", "1000"},
     false,
     false,
     action_t::Current,
     "NFC storage connection is unavailable. Storage: [stg:datastore-101,nfchost:,conn:vc1]. Storage display name: [",
     "",
     5,
     24,
     {kNoPreferred},
     6},
    // Preferred host: six passes there, then two over every host of the datastore.
    {"PreferredThenEveryHostForTwoPassesAllRefused",
     {"--refuse-first", "1000"},
     true,
     false,
     action_t::Current,
     "NFC storage connection is unavailable. Storage: [stg:datastore-101,nfchost:host-",
     "",
     6,
     14,
     {"Preferred NFC server: ["},
     2},
    // A locked file: every host of the datastore for attempts 0 and 1 only, then the lock is reported.
    {"LockedFileProbesEveryHostForTwoPasses",
     {"--locked-disk", "[nfcds] " + kDisk},
     false,
     false,
     action_t::OpenDisk,
     "File does not exist or locked. VMFS path: [[nfcds] disk.vmdk].",
     "",
     1,
     8,
     {"It seems that the referred file is locked. Another ESX server should be probed.",
      "--tr:NFC storage connection is unavailable. Storage: [stg:datastore-101,nfchost:,conn:vc1]. Storage display "
      "name: [nfcds]."},
     2},
};

class StgReconnectorTest : public testing::TestWithParam<reconnect_case_t> {};

TEST_P(StgReconnectorTest, FindsAConnectionOrReportsWhyNot) {
  const reconnect_case_t& c = GetParam();
  storage_loopback_t::options_t options;
  options.hostSwitches = c.hostSwitches;
  std::unique_ptr<storage_loopback_t> loop;
  if (c.refusePreferred) {
    // Host ids are the same in every simulator (their order is not); the fake refuses that ticket.
    storage_loopback_t probe;
    options.hostSwitches.push_back("--refuse-session");
    options.hostSwitches.push_back("ticket-" + probe.sorted_hosts().front());
  }
  loop = std::make_unique<storage_loopback_t>(options);
  std::ofstream(loop->root.path() + "/[nfcds] " + kDisk) << std::string(4096, 'd');
  const std::string preferred = c.preferHost ? loop->sorted_hosts().front() : "";

  std::shared_ptr<nfc::stgconn::stg_connection_t> cached;
  if (c.action == action_t::CurrentWithCachedConnection) {
    cached = nfc::stgconn::stg_connections_supplier_t::newconn_enum_t(loop->reference()).next();
    ASSERT_NE(cached, nullptr);
    nfc::nfc_cash_t::instance().put_connection(cached);
  }
  const std::size_t queriesBefore = loop->host_list_queries();
  const int sessionsBefore = loop->events("session ");
  const std::size_t callsBefore = loop->sim.call_count();

  pause_counter_t pauses;
  log_capture_t log;
  auto reconnector = std::make_shared<stg_reconnector_t>(loop->reference(preferred));
  std::string error = testsupport::kNoException;
  try {
    if (c.action == action_t::OpenDisk) {
      nfc::disk::create_disk_session(reconnector, kDisk, false);
    } else {
      auto connection = reconnector->current();
      ASSERT_NE(connection, nullptr);
      if (cached) {
        EXPECT_EQ(connection, cached);
      }
      EXPECT_EQ(reconnector->current(), connection);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string text = log.text();
  if (*c.error == '\0') {
    EXPECT_EQ(error, testsupport::kNoException);
    EXPECT_NE(text.find(c.connected), std::string::npos) << text;
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(pauses.pauses(), c.pauses);
  EXPECT_EQ(count_of(text, "NFC reconnection timeout: ["), c.pauses) << text;
  if (c.sessions >= 0) {
    EXPECT_EQ(loop->events("session ") - sessionsBefore, c.sessions) << loop->host.output();
  }
  EXPECT_EQ(loop->host_list_queries() - queriesBefore, static_cast<std::size_t>(c.hostListQueries));
  if (c.action == action_t::CurrentWithCachedConnection) {
    EXPECT_EQ(loop->sim.call_count(), callsBefore);
  }
  for (const auto& line : c.logged)
    EXPECT_NE((text + error).find(line), std::string::npos) << line << "\n" << text << error;
  EXPECT_EQ(count_of(text, kNoPreferred), c.preferHost ? 0 : 1) << text;
  if (c.refusePreferred) {
    EXPECT_GE(loop->events("session ticket-" + preferred), 6);
    EXPECT_LE(loop->events("session ticket-" + preferred), 7);
  }
  if (c.action == action_t::OpenDisk) {
    EXPECT_EQ(loop->events("disk open "), c.sessions);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StgReconnectorTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A vSphere server that does not answer in time is a busy server: the pass
// ends and the next one, after the pause, connects. Waits out real time-outs.
TEST(StgReconnectorSlowTest, SilentVsphereServerIsBusyAndTheNextPassConnects) {
  storage_loopback_t::options_t options;
  options.stallable = true;
  options.soapSocketSeconds = 2;
  // Tells the ESX host from the vSphere server (127.0.0.1).
  options.ticketHost = "localhost";
  storage_loopback_t loop(options);
  // Logged in beforehand: only the host enumeration's calls meet the stalls.
  ASSERT_NE(kolvavi::get_vi_connections_pool()->GetConnection("vc1"), nullptr);

  loop.sim.stall_handshakes(1);
  try {
    nfc::stgconn::stg_connections_supplier_t::newconn_enum_t hosts(loop.reference());
    ADD_FAILURE() << "the host list came through a stalled server";
  } catch (const nfc::exc::nfc_busy_exc_t& e) {
    EXPECT_EQ(e.get_server(), "127.0.0.1");
    EXPECT_NE(std::string(e.what()).find("NFC server [127.0.0.1] is busy.\nFailed to enumerate hosts connected to the "
                                         "specified storage. Connection ID: [vc1]. Storage MOID: ["),
              std::string::npos)
        << e.what();
  }

  loop.sim.stall_handshakes(1);
  pause_counter_t pauses;
  log_capture_t log;
  stg_reconnector_t reconnector(loop.reference());
  auto connection = reconnector.current();
  ASSERT_NE(connection, nullptr);
  const std::string text = log.text();
  EXPECT_EQ(pauses.pauses(), 1) << text;
  EXPECT_NE(text.find("Soap fault. Timeout"), std::string::npos) << text;
  EXPECT_NE(text.find("Connected to the ESX storage through available ESX. ESX: [localhost]."), std::string::npos)
      << text;
  EXPECT_EQ(loop.events("session "), 1);
}

}  // namespace stgconn_test
