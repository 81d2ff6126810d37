// SPDX-License-Identifier: GPL-3.0-or-later
// The two managers of a multi-channel transfer against the python peer
// written from the byte layouts, over TCP on 127.0.0.1.
#include <chrono>
#include <future>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"
#include "tests/transfer/multichannel/multichannel_test_support.h"
#include "transfer/multichannel/multi_recv_mngr.h"
#include "transfer/multichannel/multi_send_mngr.h"
#include "transfer/multichannel/recv_queue.h"

namespace multi_channel_mngr_test {

using alglib::transmission::net::CMultiRecvMngr;
using alglib::transmission::net::CMultiSendMngr;
using testing::HasSubstr;

// Checks both ends of a multi-channel transfer, each against a peer process that plays the
// opposite side. In the sending tests the peer reassembles the blocks into a file and writes a
// report on each, and both are compared with what was sent. In the receiving tests the peer sends
// blocks that may be damaged, reordered or left out, and the reader must return the right bytes in
// order or fail with a precise text. An optional control connection decides whether a damaged
// block can be fetched again. The managers live in inner scopes, so that they are shut down before
// the later checks run.
class MultiChannelMngr : public testing::Test {
 protected:
  void SetUp() override { mctest::bound_upload_stop_wait(); }
};

// One line of the peer's report, for one block. The fields stand in the order in which read_report
// extracts them.
struct report_line_t {
  std::uint64_t id, connection, size;
  int crcOk;
  std::uint64_t blockSize;
};

std::vector<report_line_t> read_report(const std::string& path) {
  std::istringstream in(testsupport::read_file(path));
  std::vector<report_line_t> lines;
  // Extraction ends at the first line that lacks a number or holds something else, so a cut-off
  // last line is dropped rather than kept half filled.
  report_line_t line{};
  while (in >> line.id >> line.connection >> line.size >> line.crcOk >> line.blockSize) lines.push_back(line);
  return lines;
}

TEST_F(MultiChannelMngr, PeerReassemblesTheAreasSentOverThreeConnectionsRoundRobin) {
  testsupport::temp_dir_t dir;
  const auto peer = mctest::peer({"receive", "--data", "3", "--control", "--out", dir / "out", "--report",
                                  dir / "report", "--fin-delay-ms", "300"});
  mctest::client_connections_t connections(peer->port(), 3, true);
  // 4 * 1048576 = 4194304 bytes are 96 more than four payloads of 1048552 can hold, so at least a
  // fifth block is needed. The report's size is checked against that.
  const mctest::areas_t areas(4, 1048576);
  const auto callerPort = std::make_shared<synch::completion_port_t>();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sentBytes = 0;
  {
    CMultiSendMngr sender(connections.pool());
    EXPECT_EQ(sender.GetUploadThreadCount(), 3u);
    EXPECT_TRUE(sender.HasSendRetryThread());
    for (const auto& area : areas.list) sender.SendArea(area);
    sender.Finalize(callerPort);
    // Read after Finalize, when no more areas can be added, and before the scope ends the sender's
    // life.
    sentBytes = sender.GetSentBytes();
    EXPECT_TRUE(peer->wait_for("FIN_REQ sent", 1));
  }
  // The peer holds FIN_REQ back 300 ms after the last end marker was acknowledged.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(30));
  EXPECT_FALSE(callerPort->is_failed()) << callerPort->get_error_text();
  ASSERT_TRUE(peer->wait_for("REPORT written", 10));
  const auto report = read_report(dir / "report");
  ASSERT_GE(report.size(), 5u);
  std::uint64_t wire = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i].id, i);
    // Blocks take the connections in turn by ID: 0, 1, 2, then block 3 on connection 0 again and
    // block 4 on connection 1.
    EXPECT_EQ(report[i].connection, i % 3) << "block " << i;
    EXPECT_EQ(report[i].crcOk, 1) << "block " << i;
    EXPECT_EQ(report[i].blockSize, 1048552u);
    // Each block costs 24 bytes on the wire besides its payload. A full one therefore takes 24 +
    // 1048552 = 1048576 bytes, and the sum over all blocks must equal the sender's own count.
    wire += 24 + report[i].size;
  }
  // Full blocks except the last.
  for (std::size_t i = 0; i + 1 < report.size(); ++i) EXPECT_EQ(report[i].size, 1048552u);
  EXPECT_EQ(sentBytes, wire);
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / "out"), areas.serialized));
}

// Sent blocks are kept in a history only to answer requests that come over the control connection.
// Without one there is no retry thread and no history, but the data must still arrive complete.
TEST_F(MultiChannelMngr, WithoutControlConnectionBlocksGoWithoutHistory) {
  testsupport::temp_dir_t dir;
  const auto peer = mctest::peer({"receive", "--data", "2", "--out", dir / "out", "--report", dir / "report"});
  mctest::client_connections_t connections(peer->port(), 2, false);
  const mctest::areas_t areas(1, 4096);
  const auto callerPort = std::make_shared<synch::completion_port_t>();
  // Capturing starts before the sender exists, so that a message logged by its constructor is
  // caught too.
  log_capture_t log;
  {
    CMultiSendMngr sender(connections.pool());
    EXPECT_FALSE(sender.HasSendRetryThread());
    for (const auto& area : areas.list) sender.SendArea(area);
    sender.Finalize(callerPort);
  }
  EXPECT_FALSE(callerPort->is_failed()) << callerPort->get_error_text();
  EXPECT_THAT(log.text(), HasSubstr("Traffic control connection is not initialized : disabling traffic history."));
  ASSERT_TRUE(peer->wait_for("REPORT written", 10));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / "out"), areas.serialized));
}

TEST_F(MultiChannelMngr, PoolWithoutTransportConnectionIsRefusedByBothManagers) {
  auto pair = mctest::socket_pair();
  // The pool is not empty: it gets one socket, but outside the transport list. The managers
  // therefore have to look at the category of the connections and not just at their number.
  const auto pool = mctest::make_pool({}, pair[0]);
  EXPECT_EQ(testsupport::first_msg_of([&] { CMultiSendMngr sender(pool); }),
            "Unable to start multi-channel upload: the connections pool has no connection of the category "
            "'transport'.");
  EXPECT_EQ(testsupport::first_msg_of([&] { CMultiRecvMngr receiver("empty", pool); }),
            "Unable to start multi-channel download: the connections pool has no connection of the category "
            "'transport'.");
}

// The bytes the peer's block i carries.
std::string peer_payload(std::uint64_t id, std::size_t size) {
  std::string bytes(size, '\0');
  // Each block starts 31 further on than the one before: block 5 begins with 155 and wraps to 0 at
  // byte 96. Neighbouring blocks thus differ at every position, and a swapped or repeated block
  // cannot pass unnoticed.
  for (std::size_t j = 0; j < size; ++j) bytes[j] = static_cast<char>((id * 31 + j) % 251);
  return bytes;
}

// Each case starts its own peer and reads until the stream ends or fails. The outcome is either
// the full output in order or an error text, and the count of damaged blocks is checked in both.
TEST_F(MultiChannelMngr, ReceiverRestoresOrderAndRefetchesOnlyWhatChecksRight) {
  constexpr int kSize = 1000;
  struct case_t {
    const char* what;
    int connections;
    // With a control connection a damaged block is requested again; without one the first damaged
    // block ends the transfer.
    bool control;
    std::vector<std::string> peerArguments;
    std::vector<std::uint64_t> blocks;  // expected in the output, in order
    // Empty when the transfer must succeed; otherwise a part of the expected error, and the blocks
    // listed above are not compared.
    std::string error;
    // Counts damaged blocks, not damaged copies: it stays 1 even in the case where the copy sent
    // again is bad too.
    std::uint64_t corrupted;
    // Found by the reader itself rather than by a receive thread.
    bool readersOwn = false;
  };
  // clang-format off
  const case_t cases[] = {
      {"damaged payload fetched again", 3, true, {"--blocks", "8", "--damage", "5"}, {0, 1, 2, 3, 4, 5, 6, 7}, "", 1},
      {"source no longer has the block", 3, true, {"--blocks", "8", "--damage", "5", "--resend", "none"}, {},
       "There is no traffic block '5' on the source side.", 1},
      {"no control connection", 3, false, {"--blocks", "8", "--damage", "5"}, {}, "Traffic block '5' is corrupted.", 1},
      {"answer is another block", 3, true, {"--blocks", "8", "--damage", "5", "--resend", "wrong-id"}, {},
       "Traffic block '6' was sent in answer to the request for traffic block '5'.", 1},
      {"answer announces 4 GiB blocks", 3, true, {"--blocks", "8", "--damage", "5", "--resend", "huge"}, {},
       "Size of the re-sent traffic block '5' is '4294967280' bytes, more than the '1048552' bytes", 1},
      {"every copy damaged", 2, true, {"--blocks", "8", "--damage", "5", "--resend", "bad"}, {},
       "Traffic block '5' is corrupted.", 1},
      {"blocks arrive 2, 0, 1", 1, true, {"--order", "2,0,1"}, {0, 1, 2}, "", 0},
      {"block 3 never arrives", 1, false, {"--blocks", "5", "--skip", "3"}, {},
       "Invalid state of the download queue.", 0, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{"send", "--data", std::to_string(c.connections), "--size",
                                       std::to_string(kSize)};
    if (c.control) arguments.push_back("--control");
    // Only the case with an explicit order lacks a block count. It gets 0, so that the order list
    // alone says which blocks are sent.
    if (std::find(c.peerArguments.begin(), c.peerArguments.end(), "--blocks") == c.peerArguments.end())
      arguments.insert(arguments.end(), {"--blocks", "0"});
    arguments.insert(arguments.end(), c.peerArguments.begin(), c.peerArguments.end());
    const auto peer = mctest::peer(arguments);
    mctest::client_connections_t connections(peer->port(), c.connections, c.control);
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    std::string error = testsupport::kNoException;
    std::uint64_t corrupted = 0;
    {
      CMultiRecvMngr receiver("fixture", connections.pool());
      // The whole loop runs under one catch, so an error from any of the reads is recorded. A
      // return of 0 marks the end of the stream. The buffer is larger than a block, and the bytes
      // are joined before comparing, so the test does not depend on how much a single read
      // returns.
      error = testsupport::what_of([&] {
        char buffer[4096];
        while (const std::uint64_t n = receiver.ReceiveData(buffer, sizeof(buffer))) received.append(buffer, n);
      });
      // Taken while the receiver still exists, after reading has ended in either way.
      corrupted = receiver.GetCorruptedBlockCount();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(30));
    EXPECT_EQ(corrupted, c.corrupted);
    if (c.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
      std::string expected;
      for (std::uint64_t id : c.blocks) expected += peer_payload(id, kSize);
      EXPECT_TRUE(testsupport::same_bytes(received, expected))
          << received.size() << " bytes instead of " << expected.size();
      if (c.control) {
        EXPECT_TRUE(peer->wait_for("CONTROL 2 0", 10));
      }
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
      // A receive thread's failure reaches the reader unchanged; the reader's own gains its line.
      EXPECT_EQ(error.find("Failed to receive data block with multi-channel download stream.") != std::string::npos,
                c.readersOwn);
    }
    // All the damaged cases damage block 5, so the peer must have seen a request that names it,
    // also where the answer then proved useless and the transfer failed.
    if (c.corrupted != 0 && c.control) {
      EXPECT_TRUE(peer->wait_for("CONTROL 1 5", 10));
    }
  }
}

TEST_F(MultiChannelMngr, AMissingBlockIsWaitedForOnlyTheSessionsTimeOut) {
  // One connection: a window of three blocks. Block 0 never comes; 1 and 2 wait in the queue, and
  // the header of 3 waits for a buffer the reader can only free by reading block 0.
  const auto peer = mctest::peer({"send", "--data", "1", "--size", "1000", "--blocks", "6", "--skip", "0"});
  mctest::client_connections_t connections(peer->port(), 1, false);
  // Scaled by the slowdown factor, so that on a slow build the blocks that do come have time to
  // arrive before the wait runs out.
  const std::int32_t waitMs = 1000 * testsupport::slowdown();
  // Ends a reader that would wait on, so that a regression fails instead of hanging.
  const auto release = std::make_shared<synch::CStopEvt>("The test gave up waiting.");
  // Taken before the receiver is created, so the measured time includes the whole wait and can be
  // compared with its lower limit.
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  {
    CMultiRecvMngr receiver("holder", connections.pool(), waitMs);
    receiver.SubscribeStopEvent(release);
    // Reading runs on its own thread so that the test can limit how long it waits for it. The
    // future is declared after the receiver and is destroyed first, so the receiver outlives the
    // read that uses it.
    auto reading = std::async(std::launch::async, [&receiver] {
      return testsupport::what_of([&receiver] {
        char buffer[64];
        receiver.ReceiveData(buffer, sizeof(buffer));
      });
    });
    if (reading.wait_for(testsupport::seconds_bound(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader still waits";
      release->Signal();
    }
    error = reading.get();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The text names the block the reader needs, 0, and separately those that came after it: 1 and 2
  // are in the queue, 3 is known only from its header. Blocks 4 and 5 do not appear, as the window
  // stops the connection before them.
  EXPECT_THAT(error,
              testing::StartsWith("Timed out to wait for incoming data: traffic block '0' has not arrived "
                                  "within [" +
                                  std::to_string(waitMs) + "] ms; later blocks received or announced: '1;2;3'."));
  EXPECT_THAT(error, HasSubstr("Failed to receive data block with multi-channel download stream."));
  // The lower limit shows that the reader really waited for the session's time-out and did not
  // give up at the first gap in the sequence.
  EXPECT_GE(took, std::chrono::milliseconds(waitMs));
}

TEST_F(MultiChannelMngr, DumpsTheDamagedBlockAndItsReplacementWhenAsked) {
  constexpr int kSize = 1000;
  testsupport::temp_dir_t dir;
  // Points the dumps at the temporary folder before the receiver starts, so the files can be found
  // there afterwards.
  const mctest::dump_folder_scope_t dumpFolder(dir.path());
  CAgentOptions::Instance().SetOptionByName("DumpCorruptedTraffic", "true");
  const auto peer = mctest::peer(
      {"send", "--data", "2", "--control", "--size", std::to_string(kSize), "--blocks", "8", "--damage", "5"});
  mctest::client_connections_t connections(peer->port(), 2, true);
  std::string error;
  {
    CMultiRecvMngr receiver("dump", connections.pool());
    error = testsupport::what_of([&] {
      char buffer[4096];
      while (receiver.ReceiveData(buffer, sizeof(buffer)) != 0) {
      }
    });
  }
  // The option belongs to a shared instance and would stay on for later tests. Errors of the
  // transfer were caught above, so this line is reached after a failed read as well.
  CAgentOptions::Instance().SetOptionByName("DumpCorruptedTraffic", "false");
  EXPECT_EQ(error, testsupport::kNoException);
  std::string damaged = peer_payload(5, kSize);
  // The peer's damage inverts the first byte: 155 becomes 100 in block 5. The dump must hold the
  // payload as it arrived, damage included, not the corrected one.
  damaged[0] = static_cast<char>(damaged[0] ^ 0xFF);
  const std::string corruptedName = alglib::transmission::net::MakeTrafficDumpName(true, 5);
  // std::regex: gtest's own regular expressions on Windows know no classes.
  EXPECT_TRUE(std::regex_match(corruptedName, std::regex(R"(CorruptedTraffic\.5\.[0-9]{8}\.bin)"))) << corruptedName;
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / corruptedName), damaged));
  // The second file holds the copy fetched again, which must be the undamaged payload, so the two
  // dumps can be compared to find what changed on the way.
  EXPECT_TRUE(testsupport::read_file(dir / alglib::transmission::net::MakeTrafficDumpName(false, 5)) ==
              peer_payload(5, kSize));
}

}  // namespace multi_channel_mngr_test
