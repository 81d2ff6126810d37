// SPDX-License-Identifier: GPL-3.0-or-later
// The sockets on Winsock under wine: Winsock's codes in the connect
// failure, the event-based waits against a silent Linux-side peer, exclusive
// port binding, a read that meets WSAECONNABORTED, and the shutdown that
// precedes closing a connected socket.
#include <algorithm>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/net_exceptions.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/tcp_connection.h"
#include "tests/net/win/win_net_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"

namespace {

using api::CSocketIP;
using net::tcp::tcp_connection_t;
using testing::Contains;
using testing::HasSubstr;
using winnettest::recording_scope_t;

// Text without a line break gives one line, and empty text gives one empty line, so back() is
// valid on the result.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // The comparison includes equality because start equals the size after a final line break; "a\n"
  // thus gives "a" and an empty line.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// An id that was not recorded gives the size of the list, which is how the tests below tell
// presence from absence.
std::ptrdiff_t position(const std::vector<std::int32_t>& ids, std::int32_t id) {
  return std::find(ids.begin(), ids.end(), id) - ids.begin();
}

// A connected pair in this process: the client and the listener's accepted end.
struct pair_t {
  CSocketIP listener{true};
  std::shared_ptr<CSocketIP> client = std::make_shared<CSocketIP>(true);
  std::shared_ptr<CSocketIP> server;

  pair_t() {
    std::uint16_t port = 0;
    listener.BindToPortRange(20000, 60000, port);
    listener.Listen();
    // One thread can do both ends: the system completes the connection for the listening socket,
    // so Connect returns before Accept is called.
    client->Connect("127.0.0.1", port);
    server = listener.Accept();
  }
};

TEST(WinSocket, ARefusedPortGivesTheConnectLinesWithWinsocksCode) {
  const int port = winnettest::closed_port();
  const auto lines = lines_of(testsupport::what_of([&] { tcp_connection_t("127.0.0.1", port); }));
  const auto refused = std::find(lines.begin(), lines.end(), "Socket on the IP [127.0.0.1] is not listened.");
  ASSERT_NE(refused, lines.end()) << testing::PrintToString(lines);
  // The line before the address line carries the code as Winsock numbers it, not the value a Linux
  // build would show.
  EXPECT_EQ(refused[-1], "--tr:TCP error, code: [10061].");
  EXPECT_EQ(lines.back(),
            "Cannot establish connection with the host. Host: [127.0.0.1]. Port: [" + std::to_string(port) + "].");
}

TEST(WinSocket, ASilentPeerEndsTheEventWaitWithTheTimeOutTextAfterASubscription) {
  const int port = testsupport::kept_peer_port("net_silent");
  recording_scope_t events;
  tcp_connection_t connection("127.0.0.1", port);
  char buffer[16];
  // This read does two jobs: it shows that no data gives -1 at once, and it makes the subscription
  // without which the wait below would be refused.
  EXPECT_EQ(connection.Read(buffer, sizeof(buffer)), -1);
  EXPECT_THAT(events.ids(), Contains(5393));
  const auto start = std::chrono::steady_clock::now();
  const std::string what = testsupport::what_of<net::net_timeout_exc_t>([&] { connection.Wait4AnyDataRecv(500); });
  // The bound is 10 ms below the requested 500, which tolerates a wait that wakes slightly early
  // by this clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));
  EXPECT_EQ(what, "% connection timeout. Receive operation has failed. Top level protocol: [TCP]. Socket: "
                  "[Host:127.0.0.1,port:" + std::to_string(port) + "].");
  // A send subscribes the other direction; its wait then sees the socket writable.
  EXPECT_EQ(connection.Write("x", 1), 1);
  connection.Wait4Ready2Send(testsupport::bound_ms(5));
}

TEST(WinSocket, AWaitWithoutItsSubscriptionIsRefused) {
  const int port = testsupport::kept_peer_port("net_silent");
  tcp_connection_t connection("127.0.0.1", port);
  // The time-out is zero, yet the refusal is expected and not a time-out text: the missing
  // subscription is noticed first.
  EXPECT_THAT(testsupport::what_of([&] { connection.Wait4AnyDataRecv(0); }),
              HasSubstr("Socket was not subscribed for the FD_READ event prior to the recv() function call."));
  char buffer[4];
  // Subscribes for receiving only. The send wait that follows must still be refused, so the two
  // directions are tracked separately.
  connection.Read(buffer, sizeof(buffer));
  EXPECT_THAT(testsupport::what_of([&] { connection.Wait4Ready2Send(0); }),
              HasSubstr("Socket was not subscribed for the FD_WRITE event prior to the send() function call."));
}

TEST(WinSocket, BindToPortRangeSkipsAPortAnotherSocketHolds) {
  CSocketIP holder(true);
  std::uint16_t held = 0;
  // The holder lives to the end of the test and keeps its port taken while the second socket
  // searches.
  ASSERT_TRUE(holder.BindToPortRange(20000, 60000, held));
  CSocketIP second(true);
  std::uint16_t bound = 0;
  // Room past the held port: on a busy machine the ports after it may be taken or waiting to close.
  ASSERT_TRUE(second.BindToPortRange(held, static_cast<std::uint16_t>(std::min(held + 2000, 65535)), bound));
  // The second search begins at the held port itself, so a result above it means that port was
  // passed over and not shared.
  EXPECT_GT(bound, held);
}

// The replacement is a plain function with the signature of recv and cannot carry state, so the
// error to report reaches it through this variable.
int g_recvError = 0;
int failing_recv(SOCKET, char*, int, int) {
  ::WSASetLastError(g_recvError);
  return SOCKET_ERROR;
}

TEST(WinSocket, AReadMeetingAnAbortedConnectionEndsTheStreamAndOtherErrorsNameTheCall) {
  struct row_t {
    int error;
    std::string expected;
  };
  const std::vector<row_t> rows = {
      {WSAECONNABORTED, "TCP stream was closed"},
      {WSAECONNRESET, "Error in "},
  };
  for (const auto& row : rows) {
    pair_t pair;
    g_recvError = row.error;
    // Swapped in after the pair is connected, so just the reads below meet it. The previous call
    // is kept and put back before the checks, which leaves the next row a working socket layer.
    const auto previous = net::sock::set_recv_call(failing_recv);
    std::uint8_t buffer[4];
    std::string blocking;
    std::string nonBlocking;
    // Each read has its own try block, so an exception from the blocking one does not skip the
    // non-blocking one.
    try {
      pair.client->Read(buffer, sizeof(buffer));
    } catch (const std::exception& e) {
      blocking = e.what();
    }
    try {
      std::int64_t count = 0;
      pair.client->NonBlockingRecv(buffer, sizeof(buffer), count);
    } catch (const std::exception& e) {
      nonBlocking = e.what();
    }
    net::sock::set_recv_call(previous);
    EXPECT_THAT(blocking, HasSubstr(row.expected)) << row.error;
    EXPECT_THAT(nonBlocking, HasSubstr(row.expected)) << row.error;
    // The aborted connection is reported as an ordinary end of the stream, so only the other error
    // has to name the operation.
    if (row.error != WSAECONNABORTED) {
      EXPECT_THAT(blocking, HasSubstr("api::CSocketIP::Read(")) << "the operation as the compiler names it";
      EXPECT_THAT(nonBlocking, HasSubstr("api::CSocketIP::NonBlockingRead"));
    }
  }
}

TEST(WinSocket, DestroyingAConnectedSocketShutsItDownFirstUnlessItClosesAbortively) {
  for (const bool abortive : {false, true}) {
    pair_t pair;
    if (abortive) pair.client->SetAbortiveClose();
    // Recording begins once the pair is connected, so the ids come from tearing the client down
    // and not from setting it up.
    recording_scope_t events;
    // The pair holds the sole reference to the client, so this runs its destructor right here.
    pair.client.reset();
    const auto ids = events.ids();
    if (abortive) {
      EXPECT_EQ(position(ids, 5388), static_cast<std::ptrdiff_t>(ids.size())) << "no shutdown before a reset";
      continue;
    }
    // Presence has to be established first: a missing 5389 would give the list's size, and the
    // comparison on the next line could pass without it.
    ASSERT_LT(position(ids, 5389), static_cast<std::ptrdiff_t>(ids.size()));
    EXPECT_LT(position(ids, 5388), position(ids, 5389));
    EXPECT_LT(position(ids, 5389), position(ids, 5383)) << "shut down before the handle is closed";
    // The peer sees the orderly end.
    std::uint8_t byte = 0;
    // An orderly shutdown reaches the other end as the closed-stream exception, not as a
    // connection error.
    EXPECT_THAT(testsupport::what_of([&] { pair.server->Read(&byte, 1); }), HasSubstr("TCP stream was closed"));
  }
}

}  // namespace
