// SPDX-License-Identifier: GPL-3.0-or-later
// Storage connections against the vSphere simulator and the fake NFC host:
// host list, ticket, login pinned to the ticket's thumbprint, the cache.
#include <gtest/gtest.h>

#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/ticket.h"

namespace stgconn_test {

using nfc::stgconn::stg_connection_t;
using enum_t = nfc::stgconn::stg_connections_supplier_t::newconn_enum_t;

TEST(ViConnectionsPoolSingletonTest, OneProcessPoolNamesAnUnallocatedId) {
  auto pool = kolvavi::get_vi_connections_pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool, kolvavi::get_vi_connections_pool());
  EXPECT_EQ(testsupport::what_of([&] { pool->GetConnection("never-allocated"); }),
            "Connection object is not initialized.\nSOAP connection is not available. Connection ID: "
            "[never-allocated].");
}

TEST(StgConnectionLoopbackTest, LinkedHostsTicketAndLoginGiveAConnectionThatTheCacheGivesBack) {
  storage_loopback_t loop;
  log_capture_t log;
  enum_t hosts(loop.reference());
  auto listed = hosts.hosts();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, loop.sorted_hosts());
  EXPECT_EQ(loop.host_list_queries(), 1u);

  // The pool's connection is the simulator's.
  EXPECT_EQ(kolvavi::get_vi_connections_pool()->GetConnection("vc1")->GetHost(), "127.0.0.1");
  auto connection = hosts.next();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->host(), "127.0.0.1");
  EXPECT_NE(connection->get_net_connection(), nullptr);
  EXPECT_EQ(loop.events("session ticket-" + hosts.hosts().front()), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("NFC service: [nfc]. Port: [" + std::to_string(loop.host.port()) + "]."), std::string::npos)
      << text;
  EXPECT_NE(text.find("NFC session was opened."), std::string::npos) << text;
  EXPECT_EQ(text.find("ticket-host"), std::string::npos) << "the session id is a credential\n" << text;

  // Back into the cache and out again, with no SOAP call.
  nfc::nfc_cash_t::instance().put_connection(connection);
  const std::size_t calls = loop.sim.call_count();
  nfc::stgconn::stg_connections_supplier_t supplier(loop.reference());
  EXPECT_EQ(supplier.next(), connection);
  EXPECT_EQ(loop.sim.call_count(), calls);
}

TEST(StgConnectionLoopbackTest, PreferredHostAsksForNoHostList) {
  storage_loopback_t loop;
  const std::string preferred = loop.sim.hosts.back();
  enum_t hosts(loop.reference(preferred));
  EXPECT_EQ(hosts.hosts(), std::vector<std::string>{preferred});
  ASSERT_NE(hosts.next(), nullptr);
  EXPECT_EQ(hosts.next(), nullptr);
  EXPECT_EQ(loop.host_list_queries(), 0u);
  EXPECT_EQ(loop.events("session ticket-" + preferred), 1);
}

TEST(StgConnectionLoopbackTest, RefusedHostIsLoggedAndTheNextHostConnects) {
  storage_loopback_t::options_t options;
  options.hostSwitches = {"--refuse-first", "1"};
  storage_loopback_t loop(options);
  log_capture_t log;
  enum_t hosts(loop.reference());
  const std::vector<std::string> order = hosts.hosts();
  ASSERT_GE(order.size(), 3u);

  auto connection = hosts.next();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(loop.events("session ticket-" + order[0]), 1);
  EXPECT_EQ(loop.events("session ticket-" + order[1]), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to initiate NFC session. Target host: [127.0.0.1]. VI connection ID: [vc1]. Storage "
                      "MOID: ["),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Ticket authentication has failed."), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot connect to NFC session. Target host: [127.0.0.1]."), std::string::npos) << text;
  // The next call goes on with the third host.
  ASSERT_NE(hosts.next(), nullptr);
  EXPECT_EQ(loop.events("session ticket-" + order[2]), 1);
  EXPECT_EQ(loop.events("session ticket-" + order[1]), 1);
}

TEST(StgConnectionLoopbackTest, WrongThumbprintInTheTicketFailsTheLogin) {
  storage_loopback_t::options_t options;
  options.thumbprint = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33";
  storage_loopback_t loop(options);
  auto connection = kolvavi::get_vi_connections_pool()->GetConnection("vc1");
  auto datastore = kolvavi::create_datastore(connection, loop.sim.datastoreId);
  auto ticket = kolvavi::retrieve_ticket(datastore, loop.sim.hosts.front());
  ASSERT_EQ(ticket->GetSslThumbprint(), options.thumbprint);
  const std::string what = testsupport::what_of([&] { stg_connection_t(loop.reference(), ticket); });
  EXPECT_NE(what.find("Cannot connect to NFC session. Target host: [127.0.0.1]. Storage: ["), std::string::npos)
      << what;
  EXPECT_NE(what.find("VI SOAP connection ID: [vc1]."), std::string::npos) << what;
  // Refused before the ticket was shown.
  EXPECT_EQ(loop.events("session "), 0) << loop.host.output();

  // Every host refuses so: the pass ends empty and the supplier has nothing.
  nfc::stgconn::stg_connections_supplier_t supplier(loop.reference());
  EXPECT_THROW(supplier.next(), nfc::stgconn::no_stgconn_exc_t);
  EXPECT_EQ(loop.events("session "), 0);
}

}  // namespace stgconn_test
