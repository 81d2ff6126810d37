// SPDX-License-Identifier: GPL-3.0-or-later
// Endpoint connect over boost.asio and the interface list, against
// listeners on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/addresses.h"
#include "net/endpoint_connect.h"
#include "net/socket_api.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/support/exception_text.h"

namespace endpoint_connect_test {

using io::net::endpoint_t;
using testing::HasSubstr;

// Hands lists of endpoints to the connect function and checks the returned socket, the endpoint it
// reports and the attempts it logs. Refused ports stand for dead endpoints and a socat process for
// a live one. When one accepts, the output argument names it; when all refuse, an exception names
// the last and the argument keeps its value. A further test, built outside Windows only, checks
// the IPv4 interface list.
TEST(EndpointConnect, FirstEndpointThatAcceptsIsConnectedAndReported) {
  const auto listening = nettest::socat_peer("STDIO");
  const auto service = std::make_shared<boost::asio::io_context>();
  const int refused = nettest::refused_port();
  log_capture_t log;
  endpoint_t connected;
  const auto socket =
      io::net::ConnectToEndpoints(service, {endpoint_t("127.0.0.1", refused), endpoint_t("127.0.0.1", listening->port())},
                                  connected);
  EXPECT_EQ(connected, endpoint_t("127.0.0.1", listening->port()));
  EXPECT_EQ(socket->remote_endpoint().port(), listening->port());
  EXPECT_THAT(log.text(), HasSubstr("Trying to connect to the endpoint [127.0.0.1:" + std::to_string(refused) + "]"));
  // The match stops at the parenthesis because the error text after it comes from the system; only
  // the code is fixed.
  EXPECT_THAT(log.text(), HasSubstr("Connection status: system:" + std::to_string(nettest::kConnectionRefused) + " ( "));
  EXPECT_THAT(log.text(), HasSubstr("Connection status: system:0 ( "));
}

TEST(EndpointConnect, AllFailingEndpointsReportTheLastOne) {
  const auto service = std::make_shared<boost::asio::io_context>();
  const int first = nettest::refused_port();
  const int second = nettest::refused_port();
  // A recognisable value, so that a write to the output argument on failure would show.
  endpoint_t connected("untouched", 1);
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] {
              io::net::ConnectToEndpoints(service, {endpoint_t("127.0.0.1", first), endpoint_t("127.0.0.1", second)},
                                          connected);
            }),
            "Failed to connect to the port [127.0.0.1:" + std::to_string(second) + "].");
  EXPECT_EQ(connected, endpoint_t("untouched", 1));
}

#ifndef _WIN32
// The interface list is the Linux build's alone.
TEST(EndpointConnect, InterfaceListLeavesLoopbackOut) {
  log_capture_t log;
  const auto addresses = io::net::GetIPv4Addresses();
  EXPECT_EQ(addresses.count("127.0.0.1"), 0u);
  // A machine with only a loopback interface gives an empty map, and the loop then checks nothing.
  for (const auto& [address, netmask] : addresses) {
    in_addr parsed{};
    // inet_pton returns 1 only for a well-formed address; malformed text gives 0.
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    EXPECT_EQ(::inet_pton(AF_INET, netmask.c_str(), &parsed), 1) << netmask;
  }
  EXPECT_THAT(log.text(), HasSubstr("Collecting ip v4 addresses list."));
  // Shows that loopback was found and skipped, not merely absent from the enumeration.
  EXPECT_THAT(log.text(), HasSubstr("is loopback interface."));
}
#endif

}  // namespace endpoint_connect_test
