// SPDX-License-Identifier: GPL-3.0-or-later
// Our sender to our receiver through a relay that flips, slows down, delays
// or cuts the bytes of the data connections.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "logging/options/options.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/multichannel/multichannel_test_support.h"
#include "transfer/multichannel/multi_recv_mngr.h"
#include "transfer/multichannel/multi_send_mngr.h"

namespace multi_channel_relay_test {

using alglib::transmission::net::CMultiRecvMngr;
using alglib::transmission::net::CMultiSendMngr;
using testing::HasSubstr;

struct transfer_t {
  std::string received;
  std::string receiveError = testsupport::kNoException;
  std::string sendError = testsupport::kNoException;
  std::string finalizeError;
  std::uint64_t corrupted = 0;
  std::uint64_t sentBytes = 0;
};

// `connections` data connections and a control connection from a sender to
// a receiver of this process, each through the relay.
transfer_t transfer_through_relay(int connections, const std::vector<std::string>& relayOptions,
                                  const mctest::areas_t& areas) {
  mctest::bound_upload_stop_wait();
  nettest::local_listener_t listener;
  std::vector<std::string> arguments{"relay", "--target", std::to_string(listener.port), "--connections",
                                     std::to_string(connections + 1)};
  arguments.insert(arguments.end(), relayOptions.begin(), relayOptions.end());
  const auto relay = mctest::peer(arguments);
  mctest::client_connections_t senderSide(relay->port(), connections, true);
  auto accepted = mctest::accept_all(listener, connections + 1);
  const auto control = accepted.back();
  accepted.pop_back();
  transfer_t result;
  auto receiver = std::make_unique<CMultiRecvMngr>("relay", mctest::make_pool(accepted, control));
  std::thread reader([&] {
    const auto sink = std::make_shared<mctest::string_dev_t>();
    io::binary_stream_tt stream(sink);
    result.receiveError = testsupport::what_of([&] {
      while (const auto area = receiver->ReceiveArea()) io::area::serialize_area(area, stream);
    });
    result.received = sink->bytes;
  });
  const auto callerPort = std::make_shared<synch::completion_port_t>();
  {
    CMultiSendMngr sender(senderSide.pool());
    result.sendError = testsupport::what_of([&] {
      for (const auto& area : areas.list) sender.SendArea(area);
    });
    sender.Finalize(callerPort);
    result.sentBytes = sender.GetSentBytes();
  }
  result.finalizeError = callerPort->is_failed() ? callerPort->get_error_text() : "";
  reader.join();
  result.corrupted = receiver->GetCorruptedBlockCount();
  receiver.reset();
  return result;
}

TEST(MultiChannelRelay, FlippedPayloadByteIsFetchedAgainAndTheOutputIsExact) {
  const mctest::areas_t areas(3, 1048576);
  // Byte 100 of block 0's payload, whichever connection carries it.
  const auto result = transfer_through_relay(2, {"--flip", "0:100"}, areas);
  EXPECT_EQ(result.receiveError, testsupport::kNoException);
  EXPECT_EQ(result.sendError, testsupport::kNoException);
  EXPECT_EQ(result.finalizeError, "");
  EXPECT_EQ(result.corrupted, 1u);
  EXPECT_TRUE(testsupport::same_bytes(result.received, areas.serialized))
      << result.received.size() << " of " << areas.serialized.size();
}

TEST(MultiChannelRelay, HeadersArrivingOneByteAtATimeChangeNothing) {
  const mctest::areas_t areas(2, 1048576, 5);
  const auto result = transfer_through_relay(3, {"--slow-headers"}, areas);
  EXPECT_EQ(result.receiveError, testsupport::kNoException);
  EXPECT_EQ(result.finalizeError, "");
  EXPECT_EQ(result.corrupted, 0u);
  EXPECT_TRUE(testsupport::same_bytes(result.received, areas.serialized));
}

TEST(MultiChannelRelay, DataConnectionCutMidBlockFailsBothSidesAndLeavesNoThread) {
  const int threadsBefore = mctest::thread_count();
  const auto start = std::chrono::steady_clock::now();
  const mctest::areas_t areas(4, 1048576, 9);
  // The connection that carries block 1 ends after 5000 bytes of its
  // payload; the sender's side of it only once the receiver has closed it,
  // so the receiver's failure is its own and not one the sender's caused.
  const auto result = transfer_through_relay(2, {"--cut", "1:5000"}, areas);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(40));
  EXPECT_THAT(result.receiveError, HasSubstr("Only '5000' bytes of block '1' received instead of requested '"));
  // The sender learns of it from its own connections; Finalize hands it to the caller's port.
  EXPECT_NE(result.finalizeError, "");
  EXPECT_EQ(mctest::thread_count(), threadsBefore);
}

TEST(MultiChannelStress, FourConnectionsWithRandomRelayDelaysDeliverEveryByte) {
  const mctest::areas_t areas(6, 1048576, 3);
  for (int seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::string> options{"--delay-ms", "4", "--seed", std::to_string(seed)};
    // The second round also has a block fetched again while the others flow.
    if (seed == 2) options.insert(options.end(), {"--flip", "2:1000"});
    const auto result = transfer_through_relay(4, options, areas);
    EXPECT_EQ(result.receiveError, testsupport::kNoException);
    EXPECT_EQ(result.finalizeError, "");
    EXPECT_EQ(result.corrupted, seed == 2 ? 1u : 0u);
    EXPECT_TRUE(testsupport::same_bytes(result.received, areas.serialized));
  }
}

}  // namespace multi_channel_relay_test
