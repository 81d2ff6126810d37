// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP connection against socat and python peers on 127.0.0.1 (under
// wine kept socat peers and a sender of the test's own): name resolution
// through the seam, the walk over addresses, the failure lines, non-blocking
// reads and the waits with their time-out texts.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/connection_dev.h"
#include "net/net_exceptions.h"
#include "net/socket_api.h"
#include "net/tcp_connection.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace {

using net::tcp::tcp_connection_t;
using testing::HasSubstr;

// The port comes from a helper that picks one nobody listens on, so the constructor must throw.
// The exception text is then taken apart by line, and the log is checked as well, because the same
// failure is worded differently there.
TEST(TcpConnection, RefusedPortNamesTheAddressThenTheHost) {
  const int port = nettest::refused_port();
  log_capture_t log;
  const std::string what = testsupport::what_of([&] { tcp_connection_t("127.0.0.1", port); });
  const auto lines = nettest::lines_of(what);
  const auto refused = std::find(lines.begin(), lines.end(), "Socket on the IP [127.0.0.1] is not listened.");
  ASSERT_NE(refused, lines.end()) << what;
  // The line just before the match is read instead of searching for the code on its own, which
  // ties the error code to this address and fixes the order of the two lines.
  EXPECT_EQ(refused[-1], "--tr:TCP error, code: [" + std::to_string(nettest::kConnectionRefused) + "].");
  EXPECT_EQ(lines.back(), "Cannot establish connection with the host. Host: [127.0.0.1]. Port: [" +
                              std::to_string(port) + "].");
  // The log keeps the address line and its code together on one line, the code in brackets with a
  // blank after it, where the exception text puts the code on a line of its own.
  EXPECT_THAT(log.text(), HasSubstr("Socket on the IP [127.0.0.1] is not listened. [TCP error, code: [" +
                                    std::to_string(nettest::kConnectionRefused) + "].] "));
  EXPECT_THAT(log.text(), HasSubstr("Establishing connection with the host [127.0.0.1]. Port: [" +
                                    std::to_string(port) + "]. Failed."));
}

TEST(TcpConnection, ConstructorFailuresCarryEveryLayersLine) {
  // This name is known but has no addresses, so the lookup itself succeeds and no "Lookup" line is
  // expected. In contrast, unknown.test is absent from the map and must come back as EAI_NONAME.
  nettest::resolver_scope_t resolver({{"nowhere.test", {}}});
  struct row_t {
    std::string host;
    std::vector<std::string> lines;
  };
  const std::vector<row_t> rows = {
      {"",
       {"Name of the target host has invalid format: [].", "Lookup of the host name has failed. Host name: [].",
        "Cannot establish connection with the host. Host: []. Port: [5000]."}},
      {"unknown.test",
       {"TCP error, code: [" + std::to_string(EAI_NONAME) + "].",
        "Failed to retrieve list of IP addresses registered for the host in the DNS database. Host: [unknown.test].",
        "Lookup of the host name has failed. Host name: [unknown.test].",
        "Cannot establish connection with the host. Host: [unknown.test]. Port: [5000]."}},
      {"nowhere.test",
       {"The specified host is not registed in the DNS database. Host: [nowhere.test].",
        "Cannot establish connection with the host. Host: [nowhere.test]. Port: [5000]."}},
  };
  // Whole lists are compared, so an additional line, a lost layer or a changed order fails too.
  // The failures come before any connect, so nothing needs to listen on port 5000.
  for (const auto& row : rows)
    EXPECT_EQ(nettest::lines_of(testsupport::what_of([&] { tcp_connection_t(row.host, 5000); })), row.lines) << row.host;
}

TEST(TcpConnection, NameResolvedToARefusingAddressConnectsToTheNextOne) {
  // socat's PIPE address gives back what is written to it, which is what the exchange at the end
  // of this test relies on.
  const auto echo = nettest::socat_peer("PIPE");
  nettest::resolver_scope_t resolver({{"two.test", {"127.0.0.2", "127.0.0.1"}}});
  log_capture_t log;
  auto connection = std::make_shared<tcp_connection_t>("two.test", echo->port());
  EXPECT_EQ(connection->GetHostName(), "two.test");
  const std::string text = log.text();
  const std::string port = std::to_string(echo->port());
  for (const std::string& line :
       {std::string("Host's IP addresses (two.test):"), std::string("127.0.0.2"), std::string("127.0.0.1"),
        std::string("Trying to connect to [127.0.0.2]..."), std::string("Socket on the IP [127.0.0.2] is not listened."),
        "Succeeded to connect to the remote host. IP: [127.0.0.1]. Port: [" + port + "].",
        std::string("Connection with the host [two.test] was established.")})
    EXPECT_THAT(text, HasSubstr(line));
  // The loop above would accept the lines in any order; this shows that the refusal came before
  // the success.
  EXPECT_LT(text.find("[127.0.0.2] is not listened"), text.find("Succeeded to connect"));

  // Request-reply traffic must not wait on the peer's delayed acknowledgement.
  int noDelay = 0;
  // In: the room in the buffer. Out: the number of bytes the system stored.
  socklen_t length = sizeof(noDelay);
  // Winsock declares the value as char*, POSIX as void*; the cast satisfies both.
  ASSERT_EQ(::getsockopt(connection->GetSocket().GetSocket(), IPPROTO_TCP, TCP_NODELAY,
                         reinterpret_cast<char*>(&noDelay), &length),
            0);
  // Any value but zero means the option is on, and it need not be exactly 1.
  EXPECT_NE(noDelay, 0);

  // The bytes go both ways through the connected socket.
  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  const std::string sent = "ping through two.test";
  ASSERT_EQ(device.Write(sent.data(), sent.size()), sent.size());
  std::string received(sent.size(), '\0');
  ASSERT_EQ(device.Read(received.data(), received.size()), sent.size());
  EXPECT_TRUE(testsupport::same_bytes(received, sent));
}

TEST(TcpConnection, SilentPeerTimesOutTheReceiveWaitWithItsPercentSign) {
  // This peer accepts the connection and sends nothing, so both the immediate read and the wait
  // below find no data.
  const auto silent = nettest::socat_peer("STDIO");
  tcp_connection_t connection("127.0.0.1", silent->port());
  char byte = 0;
  // Non-blocking once connected: no data is -1 at once, not a hang.
  EXPECT_EQ(connection.Read(&byte, 1), -1);
#ifndef _WIN32
  // On Windows a wait needs the subscription a send makes first (win/ tests that refusal).
  connection.Wait4Ready2Send(0);
#endif
  const auto start = std::chrono::steady_clock::now();
  // Only a lower bound is placed on the duration: a busy machine may wake the wait late, but it
  // must not give up before its 500 ms are over.
  const std::string what =
      testsupport::what_of<net::net_timeout_exc_t>([&] { connection.Wait4AnyDataRecv(500); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // The full text is compared, so the leading percent sign has to come through literally.
  EXPECT_EQ(what, "% connection timeout. Receive operation has failed. Top level protocol: [TCP]. Socket: "
                  "[Host:127.0.0.1,port:" + std::to_string(silent->port()) + "].");
}

TEST(TcpConnection, ReadsWhatThePeerSentThenZeroAtItsEnd) {
  // The peer takes its data as hex text, here 616263 for the three letters, and closes once they
  // are sent.
  const auto peer = nettest::sending_peer(nettest::hex("abc"), {"--then", "close"});
  auto connection = std::make_shared<tcp_connection_t>("127.0.0.1", peer->port());
  net::connection_dev_t device(connection, testsupport::bound_ms(10));
  char buffer[10] = {};
  // Ten bytes are asked for and three arrive before the close, so the device returns a short count
  // and does not throw.
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Zero is the end of the stream, as distinct from the -1 that means no data yet.
  EXPECT_EQ(connection->Read(buffer, sizeof(buffer)), 0);
}

}  // namespace

namespace {

TEST(TcpConnection, ReadsAfterItsOwnShutdownSeeTheEndOfTheStream) {
  nettest::local_listener_t listener;
  tcp_connection_t connection("127.0.0.1", listener.port);
  // The accepted end stays open until the test is over, so the zero below cannot come from the
  // peer closing.
  const auto peer = listener.socket.Accept();
  // Without this call the read would give -1, since the peer has sent nothing.
  connection.Shutdown();
  char byte = 0;
  EXPECT_EQ(connection.Read(&byte, 1), 0);
}

}  // namespace
