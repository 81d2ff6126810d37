// SPDX-License-Identifier: GPL-3.0-or-later
// The byte devices over a connection and over the socket wrapper: exact
// counts, the peer's end, an encrypted stream cut inside a frame, and Close
// waking a reader blocked in another thread.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/connection_dev.h"
#include "net/socket_ip.h"
#include "net/tcp_connection.h"
#include "tests/net/net_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace {

using testing::HasSubstr;

// Runs the two byte devices, one over a TCP connection and one over the socket wrapper, against
// peers on 127.0.0.1. The first tests check what Read reports: the full count while data keeps
// coming, a short count at the peer's end, and an exception when an encrypted frame is cut. The
// others block a reader in a second thread, close or shut down its socket from the test's thread,
// and poll a flag up to a deadline. Results that the second thread writes are compared after it is
// joined.
TEST(ConnectionDev, ExactCountsCrossManySegments) {
  nettest::local_listener_t listener;
  net::connection_dev_t device(std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", listener.port),
                               testsupport::bound_ms(10));
  // The connect has already completed against the listener's queue, so one thread can connect
  // first and accept afterwards.
  const auto peer = listener.socket.Accept();
  peer->SetTimeout(10);
  // 3,145,735 bytes go down and 1,048,579 up, so both transfers take many segments and end in an
  // odd remainder.
  const std::string down = nettest::pattern(3 * 1024 * 1024 + 7);
  const std::string up = nettest::pattern(1024 * 1024 + 3, 1);
  std::string peerRead(up.size(), '\0');
  // The peer writes and then reads while the device reads and then writes. If both wrote first,
  // full socket buffers could block the two sides for good.
  std::thread other([&] {
    peer->Write(reinterpret_cast<const io::byte_t*>(down.data()), down.size());
    peer->Read(reinterpret_cast<io::byte_t*>(peerRead.data()), peerRead.size());
  });
  std::string received(down.size(), '\0');
  const std::uint64_t got = device.Read(received.data(), received.size());
  const std::uint64_t put = device.Write(up.data(), up.size());
  other.join();
  EXPECT_EQ(got, down.size());
  EXPECT_TRUE(testsupport::same_bytes(received, down));
  EXPECT_EQ(put, up.size());
  EXPECT_TRUE(testsupport::same_bytes(peerRead, up));
}

TEST(ConnectionDev, SocketDeviceReadsShortOnlyAtThePeersEnd) {
  const auto peer = nettest::sending_peer(nettest::hex("hello"), {"--then", "close"});
  auto socket = std::make_shared<api::CSocketIP>(true);
  socket->Connect("127.0.0.1", peer->port());
  socket->SetTimeout(10);
  api::socket_dev_t device(socket);
  char buffer[16] = {};
  // 16 bytes are asked for and 5 arrive before the close: the short count is returned without an
  // exception, and the next read gives 0.
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 0u);
}

TEST(ConnectionDev, EncryptedStreamCutInsideAFrameIsAnError) {
  // A frame that announces 32 bytes of ciphertext and brings 5.
  const auto peer = nettest::sending_peer("20000000" + nettest::hex("12345"), {"--then", "close"});
  auto socket = std::make_shared<api::CSocketIP>(true);
  socket->Connect("127.0.0.1", peer->port());
  socket->SetTimeout(10);
  socket->EnableEncryption(nettest::traffic_keyset());
  api::socket_dev_t device(socket);
  char buffer[8];
  // With 5 of 32 announced bytes received, the peer's close is not an ordinary end of stream, so
  // Read throws instead of returning a short count.
  EXPECT_EQ(testsupport::what_of([&] { device.Read(buffer, sizeof(buffer)); }),
            "The peer [127.0.0.1:" + std::to_string(peer->port()) + "] ended the encrypted stream inside a frame.");
}

TEST(ConnectionDev, ShutdownEndsASocketReadWaitingInAnotherThread) {
  nettest::local_listener_t listener;
  auto socket = std::make_shared<api::CSocketIP>(true);
  socket->Connect("127.0.0.1", listener.port);
  // Far longer than the 5 given to the deadline below, so the read's own timeout cannot pass for a
  // wake-up by Shutdown.
  socket->SetTimeout(60);
  const auto silentPeer = listener.socket.Accept();
  std::atomic<bool> returned{false};
  std::string error;
  std::thread reader([&] {
    char buffer[4];
    try {
      socket->Read(reinterpret_cast<io::byte_t*>(buffer), sizeof(buffer));
      // Marks a read that returned normally, which the final comparison must reject.
      error = testsupport::kNoException;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Set last, after error has its value.
    returned = true;
  });
  // Gives the reader time to block inside Read before the shutdown.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  socket->Shutdown();
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
  while (!returned && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned) << "the read still waits after Shutdown";
  // Ends a reader that would wait on, so that a regression fails instead of hanging.
  if (!returned) silentPeer->Close();
  // error is a plain string, so it may be read here only after the join.
  reader.join();
  EXPECT_EQ(error, "TCP stream was closed");
}

// Rounds of a reader blocked on a silent peer and a Close from this
// thread: the reader always wakes with nothing read, and later calls fail.
template <class MakeDevice>
void close_wakes_reader(MakeDevice make) {
  // One listener serves all rounds; each round makes and accepts a new connection.
  nettest::local_listener_t listener;
  for (int round = 0; round < 200; ++round) {
    auto device = make(listener.port);
    const auto silentPeer = listener.socket.Accept();
    std::atomic<bool> returned{false};
    // A read into 4 bytes cannot return 99, so a reader that fails with some other error leaves a
    // value that the check rejects.
    std::uint64_t got = 99;
    std::thread reader([&] {
      char buffer[4];
      try {
        // When Close wakes a read that is already waiting, the expected result is 0, not an
        // exception.
        got = device->Read(buffer, sizeof(buffer));
      } catch (const std::exception& e) {
        // Close came first: the read is a later call and fails.
        if (std::string(e.what()).find("is closed.") != std::string::npos) got = 0;
      }
      returned = true;
    });
    // The pause runs from 0 to 900 microseconds, 300 in round 3 for instance, so that Close falls
    // at different points before and during the read.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
    device->Close();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
    while (!returned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned) {
      // Unblock the reader so the test ends with the failure.
      silentPeer->Close();
      // FAIL returns from the function, and destroying a thread that is still joinable would
      // terminate the process.
      reader.join();
      FAIL() << "reader still blocked after Close, round " << round;
    }
    reader.join();
    EXPECT_EQ(got, 0u) << "round " << round;
    char byte = 0;
    // Unlike the read that Close interrupted, one started afterwards must throw.
    EXPECT_THAT(testsupport::what_of([&] { device->Read(&byte, 1); }), HasSubstr("is closed."));
  }
}

TEST(ConnectionDevStress, CloseWakesAReaderBlockedInAConnection) {
  close_wakes_reader([](int port) {
    return std::make_shared<net::connection_dev_t>(std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port), -1);
  });
}

TEST(ConnectionDevStress, CloseWakesAReaderBlockedInASocket) {
  close_wakes_reader([](int port) {
    auto socket = std::make_shared<api::CSocketIP>(true);
    socket->Connect("127.0.0.1", port);
    // Makes the blocked read go through the encrypted path; the connection case above reads plain
    // bytes.
    socket->EnableEncryption(nettest::traffic_keyset());
    return std::make_shared<api::socket_dev_t>(socket);
  });
}

}  // namespace
