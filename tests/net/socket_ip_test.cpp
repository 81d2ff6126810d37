// SPDX-License-Identifier: GPL-3.0-or-later
// The socket wrapper against peers on 127.0.0.1 and against itself: its
// failure texts, port binding, accepting, connecting by name through the
// resolver seam, the non-blocking calls and a peer that has gone. Under
// wine the silent peer is a kept socat (fixture net_peers) and the sending
// one a thread of the test; the texts are the Windows build's where they
// differ.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/addresses.h"
#include "net/endpoint_connect.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/traffic_crypter.h"
#include "tests/logging/log_capture.h"
#include "tests/net/net_test_support.h"
#include "tests/support/exception_text.h"

namespace socket_ip_test {

using api::CSocketIP;
using nettest::local_port;
using testing::HasSubstr;
using testing::StartsWith;

// A listener on an ephemeral port of every address.
std::shared_ptr<CSocketIP> listener() {
  auto socket = std::make_shared<CSocketIP>(true);
  std::uint16_t port = 1;
  EXPECT_TRUE(socket->BindToPortRange(0, 0, port));
  socket->Listen();
  return socket;
}

// A listener on 127.0.0.1 alone, so that another loopback address refuses its port.
struct loopback_listener_t {
  api::CSocketIP socket{true};
  std::uint16_t port = 0;

  loopback_listener_t() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket.GetSocket(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    socket.Listen();
    port = local_port(socket);
  }
};

#ifdef _WIN32
const char kConnectToHostText[] = "Cannot connect to host '%1'. Error '";
#else
const char kConnectToHostText[] = "Cannot connect to host %1. Error: ";
#endif

std::string connect_to_host_text(const std::string& host) {
  std::string text = kConnectToHostText;
  text.replace(text.find("%1"), 2, host);
  return text;
}

std::shared_ptr<CSocketIP> connected_to(int port) {
  auto socket = std::make_shared<CSocketIP>(true);
  socket->Connect("127.0.0.1", port);
  return socket;
}

TEST(SocketIP, FailuresNameWhatWentWrong) {
  const auto silent = nettest::socat_peer("STDIO");
  const auto closing = nettest::sending_peer(nettest::hex("abc"), {"--then", "close"});
  struct row_t {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<row_t> rows = {
      {"port range upside down",
       [] {
         std::uint16_t port = 0;
         CSocketIP(true).BindToPortRange(6000, 5000, port);
       },
       "Port range is invalid. Min: 6000, Max: 5000"},
      {"silent peer, time-out 1",
       [&] {
         auto socket = connected_to(silent->port());
         socket->SetTimeout(1);
         std::uint8_t buffer[4];
         socket->Read(buffer, sizeof(buffer));
       },
       "Socket recv operation timed out (1 sec)."},
      {"peer closes in the middle of a read",
       [&] {
         auto socket = connected_to(closing->port());
         socket->SetTimeout(10);
         std::uint8_t buffer[10];
         socket->Read(buffer, sizeof(buffer));
       },
       "TCP stream was closed"},
      {"read before connecting",
       [] {
         std::uint8_t buffer[1];
         CSocketIP(true).Read(buffer, 1);
       },
       "Trying to receive over not connected socket."},
      {"no endpoints",
       [] {
         io::net::endpoint_t connected;
         io::net::ConnectToEndpoints(std::make_shared<boost::asio::io_context>(), {}, connected);
       },
       "Failed to connect to endpoints []."},
      {"no aliases", [] { CSocketIP(true).ConnectByAlias({}, 80); }, "Cannot connect by alias. Error: "},
      {"encryption without key set", [] { CSocketIP(true).EnableEncryption(nullptr); },
       "Cannot enable encryption: keyset is not specified.\n--tr:CSocketIP: failed to enable encryption. Connection "
       "keyset: '<null>'."},
      {"datagram test", [] { CSocketIP(false).TestRecvFrom(); }, "CSocketIP::TestRecvFrom() is not implemented on linux."},
  };
  for (const auto& row : rows) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::what_of(row.call), row.message) << row.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(5)) << row.name;
  }
}

TEST(SocketIP, ReadTimeOutIsItsOwnClassAndWaitsItsLength) {
  const auto silent = nettest::socat_peer("STDIO");
  auto socket = connected_to(silent->port());
  socket->SetTimeout(1);
  std::uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(socket->Read(&byte, 1), exc::socket_timeout_exc_t);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(SocketIP, NonBlockingCallsReturnAtOnce) {
  const auto silent = nettest::socat_peer("STDIO");
  auto socket = connected_to(silent->port());
  std::uint8_t buffer[8];
  io::streamsize_t count = 77;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket->NonBlockingRead(buffer, sizeof(buffer), count));
  EXPECT_EQ(count, 77);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(1));
  EXPECT_TRUE(socket->NonBlockingWrite(buffer, 0, count));
  EXPECT_EQ(count, 0);
}

TEST(SocketIP, BindingSkipsNothingButPortsInUseAndReportsAFullRange) {
  auto taken = listener();
  const std::uint16_t busy = local_port(*taken);
  CSocketIP socket(true);
  std::uint16_t port = 4242;
  log_capture_t log;
  EXPECT_FALSE(socket.BindToPortRange(busy, busy, port));
  EXPECT_EQ(port, 4242);
  const std::string range = std::to_string(busy);
  EXPECT_THAT(log.text(), HasSubstr("Binding to port range. Min: " + range + ", Max: " + range + ". Failed."));
  // The next port of the range is free (most likely): the walk goes on to it.
  if (busy < 65535) {
    CSocketIP next(true);
    if (next.BindToPortRange(busy, busy + 1, port)) {
      EXPECT_EQ(port, busy + 1);
    }
  }
}

TEST(SocketIP, AcceptedSocketOfAnEncryptedListenerIsEncrypted) {
  auto server = listener();
  const auto keySet = nettest::traffic_keyset();
  server->EnableEncryption(keySet);
  auto client = connected_to(local_port(*server));
  auto accepted = server->Accept();
  EXPECT_TRUE(accepted->IsConnected());
  EXPECT_TRUE(accepted->IsEncrypted());
  EXPECT_EQ(accepted->GetKeySet(), keySet);
  EXPECT_EQ(accepted->GetPeerName(), "127.0.0.1:" + std::to_string(local_port(*client)));
  EXPECT_EQ(client->GetPeerName(), "127.0.0.1:" + std::to_string(local_port(*server)));

  const std::string what = testsupport::what_of([&] { accepted->EnableEncryption(nettest::traffic_keyset()); });
  EXPECT_THAT(what, StartsWith("Connection is already encrypted. Current connection keyset: '" +
                               keySet->ToString() + "'."));
  EXPECT_THAT(what, HasSubstr("--tr:CSocketIP: failed to enable encryption. Connection keyset: '"));
  EXPECT_EQ(accepted->GetKeySet(), keySet);
}

TEST(SocketIP, SockAddrTextIsDottedAddressAndHostOrderPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8080);
  const std::uint8_t bytes[4] = {10, 0, 0, 1};
  std::memcpy(&address.sin_addr.s_addr, bytes, 4);
  EXPECT_EQ(api::SockAddrToString(address), "10.0.0.1:8080");
}

TEST(SocketIP, ConnectToHostWalksTheResolvedAddresses) {
  // Connections wait in the listener's backlog: nothing needs to accept them.
  // 127.0.0.2 refuses, so each walk connects only after a failed attempt.
  loopback_listener_t server;
  nettest::resolver_scope_t resolver({{"two.test", {"127.0.0.2", "127.0.0.1"}},
                                      {"refusing.test", {"127.0.0.2"}},
                                      {"one.test", {"127.0.0.1"}}});
  const auto port = server.port;
  CSocketIP socket(true);
  socket.ConnectToHost("two.test", port);
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_EQ(socket.GetPeerName(), "two.test:" + std::to_string(port));
  // The connection works: the listener takes it and bytes cross.
  const auto accepted = server.socket.Accept();
  socket.SetTimeout(5);
  accepted->SetTimeout(5);
  std::uint8_t byte = 42;
  socket.Write(&byte, 1);
  byte = 0;
  accepted->Read(&byte, 1);
  EXPECT_EQ(byte, 42);

  CSocketIP afterRefusal(true);
  afterRefusal.ConnectByAlias({"refusing.test", "one.test"}, port);
  EXPECT_EQ(afterRefusal.GetPeerName(), "one.test:" + std::to_string(port));
  CSocketIP refused(true);
  try {
    refused.ConnectToHost("refusing.test", port);
    ADD_FAILURE() << "a refusing address connected";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_THAT(e.what(), StartsWith(connect_to_host_text("refusing.test") + "Cannot connect to socket."));
    EXPECT_EQ(e.get_code(), nettest::kConnectionRefused);
  }

  CSocketIP unknown(true);
  EXPECT_THAT(testsupport::what_of([&] { unknown.ConnectToHost("unknown.test", port); }),
              StartsWith("Failed to resolve name: unknown.test. Error: " + net::sock::resolver_error_text(EAI_NONAME)));
  CSocketIP byAlias(true);
  byAlias.ConnectByAlias({"unknown.test", "two.test"}, port);
  EXPECT_EQ(byAlias.GetPeerName(), "two.test:" + std::to_string(port));
  CSocketIP noAlias(true);
  EXPECT_THAT(testsupport::what_of([&] { noAlias.ConnectByAlias({"unknown.test"}, port); }),
              StartsWith("Cannot connect by alias. Error: Failed to resolve name: unknown.test."));
}

TEST(SocketIP, NoDelayFollowsItsInvertedFlag) {
  CSocketIP socket(true);
  for (const bool delay : {false, true}) {
    socket.SetNoDelay(delay);
    // Winsock writes a one-byte flag for this option.
    int value = 0;
    socklen_t length = sizeof(value);
    ::getsockopt(socket.GetSocket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length);
    EXPECT_EQ(value != 0, !delay);
  }
}

TEST(SocketIP, DetachHandsOverAnOpenDescriptor) {
  api::socket_t descriptor = CSocketIP::InvalidSocket();
  {
    CSocketIP socket(true);
    descriptor = socket.Detach();
    EXPECT_EQ(socket.GetSocket(), CSocketIP::InvalidSocket());
    EXPECT_EQ(socket.GetPeerName(), "n/a");
  }
  int type = 0;
  socklen_t length = sizeof(type);
  EXPECT_EQ(::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  net::sock::close(descriptor);
}

TEST(SocketIP, WritingToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
  auto server = listener();
  auto client = connected_to(local_port(*server));
  server->Accept()->Close();
  client->SetTimeout(5);
  const std::vector<std::uint8_t> block(64 * 1024, 7);
  // The first sends may still land in the buffer; the reset follows.
  const std::string what = testsupport::what_of([&] {
    for (int i = 0; i < 1000; ++i) client->Write(block.data(), block.size());
  });
#ifdef _WIN32
  // The system's text for the error, then the operation as the compiler spells it.
  EXPECT_THAT(what, HasSubstr("\nError in "));
  EXPECT_THAT(what, HasSubstr("api::CSocketIP::Write("));
#else
  EXPECT_THAT(what,
              StartsWith("Error in virtual std::streamsize api::CSocketIP::Write(const byte_t*, size_t) (errno: "));
#endif
}

// A run of free local ports above 1023: the first of them, with `count` - 1
// more after it, free when the test looked.
std::uint16_t free_local_ports(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int first = nettest::refused_port();
    if (first + count > 65535) continue;
    bool free = true;
    for (int port = first; port < first + count && free; ++port) {
      CSocketIP probe(true);
      std::uint16_t bound = 0;
      free = probe.BindToPortRange(static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(port), bound);
    }
    if (free) return static_cast<std::uint16_t>(first);
  }
  ADD_FAILURE() << "no run of " << count << " free local ports";
  return 0;
}

TEST(SocketIP, ConnectFromPortRangeTakesTheFirstFreeLocalPort) {
  nettest::local_listener_t server;
  const std::uint16_t first = free_local_ports(3);
  CSocketIP holder(true);
  std::uint16_t held = 0;
  ASSERT_TRUE(holder.BindToPortRange(first, first, held));
  struct row_t {
    std::string host;
    std::uint16_t last;
    int expected;  // 0: the system picks the port, the range has none free
  };
  // Each connection stays open, so the next one finds its port taken too.
  const std::vector<row_t> rows = {
      {"127.0.0.1", static_cast<std::uint16_t>(first + 2), first + 1},
      {"localhost", static_cast<std::uint16_t>(first + 2), first + 2},
      {"127.0.0.1", static_cast<std::uint16_t>(first + 2), 0},
  };
  std::vector<std::shared_ptr<CSocketIP>> open;
  for (const auto& row : rows) {
    log_capture_t log;
    std::uint16_t local = 0;
    const auto socket = CSocketIP::ConnectFromPortRange(row.host, static_cast<std::uint16_t>(server.port), first,
                                                        row.last, local);
    open.push_back(socket);
    EXPECT_TRUE(socket->IsConnected()) << row.host;
    EXPECT_EQ(local, local_port(*socket)) << row.host;
    if (row.expected != 0)
      EXPECT_EQ(local, row.expected) << row.host << ": the first port is held";
    else
      EXPECT_TRUE(local < first || local > first + 2) << row.host << " " << local;
    EXPECT_THAT(log.text(), HasSubstr("Connection established with " + socket->GetPeerName() +
                                      ", local port:" + std::to_string(local)))
        << row.host;
  }
}

TEST(SocketIP, ConnectFromPortRangeKeepsItsLocalPortPastARefusingAddress) {
  loopback_listener_t server;
  nettest::resolver_scope_t resolver({{"two.test", {"127.0.0.2", "127.0.0.1"}}});
  const std::uint16_t first = free_local_ports(2);
  std::uint16_t local = 0;
  const auto socket = CSocketIP::ConnectFromPortRange("two.test", server.port, first, first + 1, local);
  EXPECT_TRUE(socket->IsConnected());
  EXPECT_EQ(local, first);
  EXPECT_EQ(local_port(*socket), first);
  EXPECT_EQ(socket->GetPeerName(), "two.test:" + std::to_string(server.port));
}

TEST(SocketIP, ConnectFromPortRangeFailuresCarryTheSocketError) {
  const std::uint16_t first = free_local_ports(2);
  const auto refused = static_cast<std::uint16_t>(nettest::refused_port());
  std::uint16_t local = 0;
  try {
    CSocketIP::ConnectFromPortRange("127.0.0.1", refused, first, first + 1, local);
    ADD_FAILURE() << "a refused connect succeeded";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), nettest::kConnectionRefused);
    EXPECT_TRUE(api::IsConnectRefusedOrTimedOut(e));
  }
  EXPECT_EQ(testsupport::what_of([&] { CSocketIP::ConnectFromPortRange("127.0.0.1", refused, first + 1, first, local); }),
            "Port number out of range");
  nettest::resolver_scope_t resolver({});
  try {
    CSocketIP::ConnectFromPortRange("unknown.test", refused, first, first + 1, local);
    ADD_FAILURE() << "an unknown name connected";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), StartsWith("Failed to resolve name: unknown.test."));
    EXPECT_FALSE(api::IsConnectRefusedOrTimedOut(e)) << "no reason to try a name again";
  }
}

TEST(SocketIP, AbortiveCloseFreesTheLocalPortAtOnce) {
  nettest::local_listener_t server;
  for (const bool abortive : {true, false}) {
    const std::uint16_t first = free_local_ports(1);
    std::uint16_t local = 0;
    {
      auto client = CSocketIP::ConnectFromPortRange("127.0.0.1", static_cast<std::uint16_t>(server.port), first,
                                                    first, local);
      ASSERT_EQ(local, first);
      const auto accepted = server.socket.Accept();
      if (abortive) {
        client->SetAbortiveClose();
        linger value{};
        socklen_t length = sizeof(value);
        ::getsockopt(client->GetSocket(), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value), &length);
        EXPECT_EQ(value.l_onoff, 1);
        EXPECT_EQ(value.l_linger, 0);
      }
      client->Close();
    }
    std::uint16_t again = 0;
    const auto next =
        CSocketIP::ConnectFromPortRange("127.0.0.1", static_cast<std::uint16_t>(server.port), first, first, again);
    if (abortive) {
      EXPECT_EQ(again, first) << "a reset leaves nothing behind on the port";
    }
#ifndef _WIN32
    // Under wine the port is free again at once after an orderly close too.
    else {
      EXPECT_NE(again, first) << "an orderly close keeps the port busy a while";
    }
#endif
    server.socket.Accept();
  }
  EXPECT_THAT(testsupport::what_of([] {
                CSocketIP closed(true);
                closed.Close();
                closed.SetAbortiveClose();
              }),
              StartsWith("Cannot set SO_LINGER option Errno error: ["));
}

}  // namespace socket_ip_test
