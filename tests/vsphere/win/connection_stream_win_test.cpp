// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the SOAP connection's peer ended its stream, over Winsock
// loopback pairs made in the test.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/win/windows_api.h"
#include <winsock2.h>
#include <ws2tcpip.h>

#include "vsphere/vim/connection_stream.h"

namespace connection_stream_win_test {

// A connected pair of loopback sockets, blocking as the SOAP library's may be.
struct socket_pair_t {
  socket_pair_t() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
    // into the same struct, which connect uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // One thread can do both ends: the listen queue completes the handshake, so connect returns
    // before accept is called.
    server = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  // close_server leaves INVALID_SOCKET behind, so a server end it has closed is not closed a
  // second time here.
  ~socket_pair_t() {
    if (client != INVALID_SOCKET) ::closesocket(client);
    if (server != INVALID_SOCKET) ::closesocket(server);
  }
  void close_server(bool reset) {
    if (reset) {
      // Linger on with a time of 0 makes closesocket drop the connection with a reset; without it
      // the peer sees an orderly end of stream.
      linger abortive{1, 0};
      ::setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
    }
    ::closesocket(server);
    server = INVALID_SOCKET;
    // The end or the reset reaches the client before the check.
    WSAPOLLFD entry{client, POLLRDNORM, 0};
    ::WSAPoll(&entry, 1, 5000);
  }
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};

enum class peer_t { silent, sent, closed, reset };

struct stream_case_t {
  const char* name;
  peer_t peer;
  bool ended;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const stream_case_t& c, std::ostream* out) { *out << c.name; }

class WinConnectionStreamTest : public testing::TestWithParam<stream_case_t> {};

TEST_P(WinConnectionStreamTest, TellsAnEndedStreamFromAQuietOneAndTakesNothing) {
  socket_pair_t pair;
  ASSERT_NE(pair.server, INVALID_SOCKET);
  const peer_t peer = GetParam().peer;
  if (peer == peer_t::sent) {
    ASSERT_EQ(::send(pair.server, "x", 1, 0), 1);
    // Waits until the byte is readable, so the check meets pending data and not a socket that is
    // still quiet.
    WSAPOLLFD entry{pair.client, POLLRDNORM, 0};
    ASSERT_EQ(::WSAPoll(&entry, 1, 5000), 1);
  }
  // In the silent and sent cases the server end stays open until the pair is destroyed, after the
  // check.
  if (peer == peer_t::closed || peer == peer_t::reset) pair.close_server(peer == peer_t::reset);

  EXPECT_EQ(kolvavi::detail::stream_ended(pair.client), GetParam().ended);
  // The byte must still be there to receive, which shows that stream_ended did not consume it.
  if (peer == peer_t::sent) {
    char byte = 0;
    EXPECT_EQ(::recv(pair.client, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, WinConnectionStreamTest,
                         testing::Values(stream_case_t{"Silent", peer_t::silent, false},
                                         stream_case_t{"SentAByte", peer_t::sent, false},
                                         stream_case_t{"Closed", peer_t::closed, true},
                                         stream_case_t{"Reset", peer_t::reset, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace connection_stream_win_test
