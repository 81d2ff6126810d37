// SPDX-License-Identifier: GPL-3.0-or-later
// The windows that bound each side's memory (send and receive heaps), the
// send history, the receiver's acknowledgement bookkeeping, and the control
// exchanges of both ends over a socket pair.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "core/synch/term.h"
#include "net/multichannel/recv_queue.h"
#include "net/multichannel/recv_retry_thread.h"
#include "net/multichannel/send_retry_thread.h"
#include "net/multichannel/traffic_control.h"
#include "net/multichannel/traffic_heaps.h"
#include "tests/logging/log_capture.h"
#include "tests/net/multichannel/multichannel_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using namespace alglib::transmission::net;
using testing::HasSubstr;
using testing::Not;

// Checks the bounded buffers and the acknowledge-and-resend protocol of a multichannel transfer
// piece by piece, without running a whole transfer. The heap tests take blocks, return them out of
// order and watch from a second thread whether a waiting call completes. The bookkeeping tests
// feed block ids in and compare the acknowledgements, the ids still kept and the log. The control
// tests put the real thread or command on one end of a socket pair and play the other end by hand,
// so the exact bytes are checked as well. Blocks get their id before use and requests are prepared
// with a header before a heap sees them.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Builds a finished block: Reset gives it the id, Append the payload, and Seal completes it, its
// size being of no interest here. The buffer also holds the 24-byte header, so the default 64
// bytes leave room for 40 bytes of payload.
traffic_block_ptr_t block_with(std::uint64_t id, const std::string& payload, std::uint64_t bufferSize = 64) {
  auto block = std::make_shared<CTrafficBlock>(bufferSize);
  block->Reset(id);
  block->Append(payload.data(), payload.size());
  std::uint64_t size = 0;
  block->Seal(size);
  return block;
}

// Three buffers are all in use when blocks 2 and 1 come back. They stay unavailable while block 0
// is out, and its return frees all three at once.
TEST(TrafficWindow, SendHeapFreesNothingUntilTheOldestBlockReturns) {
  CSendWindowHeap heap(64, 3);
  traffic_block_ptr_t blocks[3];
  for (std::uint64_t id = 0; id < 3; ++id) {
    blocks[id] = heap.Allocate();
    blocks[id]->Reset(id);
    // Payloads of 1, 2 and 3 bytes give each block its own share in the byte total checked at the
    // end.
    blocks[id]->Append("abc", id + 1);
  }
  heap.Release(blocks[2]);
  heap.Release(blocks[1]);
  // Allocate blocks while nothing is free, so it runs on another thread. The timeout below is the
  // expected result: two returned buffers do not satisfy it.
  auto waiting = std::async(std::launch::async, [&] { return heap.Allocate(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  heap.Release(blocks[0]);
  ASSERT_EQ(waiting.wait_for(testsupport::seconds_bound(10)), std::future_status::ready);
  // Freed in id order: block 0's buffer first.
  EXPECT_EQ(waiting.get(), blocks[0]);
  // These two calls do not block, because the return of block 0 also released the buffers of
  // blocks 1 and 2.
  EXPECT_EQ(heap.Allocate(), blocks[1]);
  EXPECT_EQ(heap.Allocate(), blocks[2]);
  // Each block counts with its header: 3 * 24 + 6 = 78 bytes.
  EXPECT_EQ(heap.GetSentBytes(), 3 * 24u + 1 + 2 + 3);
}

TEST(TrafficWindow, TerminatedSendHeapEndsTheWaitAndRefusesLaterCalls) {
  CSendWindowHeap heap(64, 1);
  // Takes the single buffer. Dropping the returned pointer is not a Release, so the next Allocate
  // has nothing to take.
  heap.Allocate();
  auto waiting = std::async(std::launch::async, [&] {
    try {
      heap.Allocate();
    } catch (const exc::term_exc_t&) {
      return true;
    }
    return false;
  });
  // Gives the other thread time to enter its wait. If it is slower than that, its Allocate meets a
  // heap already terminated and throws all the same, so the result does not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  heap.Terminate();
  ASSERT_EQ(waiting.wait_for(testsupport::seconds_bound(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // Termination is lasting: it ends the current wait and also fails calls made afterwards.
  EXPECT_THROW(heap.Allocate(), exc::term_exc_t);
}

// With three buffers and blocks 0 to 2 returned, the window covers ids 3 to 5, so both pending
// requests may be served. The smaller id goes first although it was pushed second.
TEST(TrafficWindow, ReceiveHeapServesTheSmallerPendingIdFirstWithinItsWindow) {
  CRecvWindowHeap heap(64, 3);
  std::vector<recv_request_ptr_t> requests;
  std::vector<traffic_block_ptr_t> held;
  for (std::uint64_t id = 0; id < 3; ++id) {
    auto request = std::make_shared<CRecvRequest>();
    STrafficBlockHeader header;
    header.BlockId = id;
    request->Prepare(header);
    held.push_back(heap.Allocate(request));
    // The block is given its header here; Release later receives just the block, with no separate
    // id.
    held.back()->AcceptHeader(header);
  }
  // Released out of order: nothing is free until block 0 is back.
  heap.Release(held[2]);
  heap.Release(held[1]);
  auto request4 = std::make_shared<CRecvRequest>();
  auto request3 = std::make_shared<CRecvRequest>();
  STrafficBlockHeader header;
  header.BlockId = 4;
  request4->Prepare(header);
  header.BlockId = 3;
  request3->Prepare(header);
  // PushRequest registers a request without waiting for a buffer, which lets one thread queue id 4
  // and then id 3 before anything is free. Wait collects the buffer later.
  heap.PushRequest(request4);
  heap.PushRequest(request3);
  heap.Release(held[0]);
  // Buffers come back in id order (0, 1, 2): the first goes to id 3.
  EXPECT_EQ(request3->Wait(), held[0]);
  EXPECT_EQ(request4->Wait(), held[1]);
}

// One stream owed block 1 and ended: by failing, when its failure had the
// port terminate the queue first, or by its end marker. The reader, past
// block 0, meets the termination (and through it the stream's failure) in
// the first case; only in the second is the queue itself at fault.
TEST(TrafficWindow, AReceiveQueueTerminatedBeforeItsLastStreamEndedReportsTheTerminationNotAMissingBlock) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "terminated" : "ended");
    const auto heap = std::make_shared<CRecvWindowHeap>(64, 3);
    // Plays a connection that receives a 3-byte block: it prepares a request, obtains a buffer for
    // it, and copies the payload to the address that AcceptHeader returns.
    const auto take = [&](std::uint64_t id) {
      auto request = std::make_shared<CRecvRequest>();
      STrafficBlockHeader header;
      header.BlockId = id;
      header.DataSize = 3;
      request->Prepare(header);
      const traffic_block_ptr_t block = heap->Allocate(request);
      std::memcpy(block->AcceptHeader(header), "abc", 3);
      return block;
    };
    // The queue has one stream, so a single OnStreamFinished means that no further block can
    // arrive.
    CRecvQueue queue(1, heap, testsupport::bound_ms(10));
    queue.PushBlock(take(0));
    // Block 2 arrives while block 1 is missing. The read below therefore gets the 3 bytes of block
    // 0, and the data after the gap is not delivered.
    queue.PushBlock(take(2));
    char buffer[3];
    EXPECT_EQ(queue.TryRead(buffer, sizeof buffer), 3u);
    // While the stream is running, block 1 may still come, so the gap is neither an end of data
    // nor an error yet.
    EXPECT_FALSE(queue.IsEndOfData());
    // Terminate has to come before OnStreamFinished here. The same gap is present in both cases,
    // and the earlier termination decides which error the reader gets.
    if (terminated) queue.Terminate();
    queue.OnStreamFinished();
    if (terminated) {
      EXPECT_THROW(queue.IsEndOfData(), exc::term_exc_t);
    } else {
      EXPECT_EQ(testsupport::first_msg_of([&] { queue.IsEndOfData(); }), "Invalid state of the download queue.");
    }
  }
}

// A free buffer is not enough to serve a request; its id must also lie within the window. With two
// buffers, giving both to ids 2 and 3 would leave none for block 1, which the reader needs first,
// and neither side could go on.
TEST(TrafficWindow, ReceiveRequestBeyondTheWindowWaitsUntilTheReaderCatchesUp) {
  CRecvWindowHeap heap(64, 2);
  auto first = std::make_shared<CRecvRequest>();
  STrafficBlockHeader header;
  header.BlockId = 0;
  first->Prepare(header);
  const auto block0 = heap.Allocate(first);
  block0->AcceptHeader(header);
  auto ahead = std::make_shared<CRecvRequest>();
  header.BlockId = 2;
  ahead->Prepare(header);
  heap.PushRequest(ahead);
  // One buffer is free, but id 2 is outside ids 0..1.
  auto waiting = std::async(std::launch::async, [&] { return ahead->Wait(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The return of block 0 moves the window from ids 0..1 to 1..2, which lets the request for id 2
  // through.
  heap.Release(block0);
  ASSERT_EQ(waiting.wait_for(testsupport::seconds_bound(10)), std::future_status::ready);
  EXPECT_NE(waiting.get(), nullptr);
  heap.Terminate();
  auto late = std::make_shared<CRecvRequest>();
  // Id 1 is inside the window and one buffer is still free, so the termination is the sole reason
  // for this refusal.
  header.BlockId = 1;
  late->Prepare(header);
  EXPECT_THROW(heap.Allocate(late), exc::term_exc_t);
}

TEST(TrafficWindow, OneBlockIdAwaitedOnTwoConnectionsIsRefused) {
  CRecvWindowHeap heap(64, 2);
  STrafficBlockHeader header;
  // Id 9 is far outside the window 0..1, so the first request stays pending and the second one
  // meets it.
  header.BlockId = 9;
  auto first = std::make_shared<CRecvRequest>();
  first->Prepare(header);
  heap.PushRequest(first);
  auto second = std::make_shared<CRecvRequest>();
  second->Prepare(header);
  // Replacing the first request would leave its thread waiting for good.
  EXPECT_THAT(testsupport::what_of([&] { heap.PushRequest(second); }),
              HasSubstr("Traffic block '9' is received on two connections at once."));
  heap.Terminate();
  // The first request was still registered after the refusal, since the heap's termination reaches
  // it and ends its wait.
  EXPECT_THROW(first->Wait(), exc::term_exc_t);
}

TEST(TrafficWindow, HistoryKeeps149BlocksAndWarnsOnce) {
  log_capture_t log;
  CSendHistory history;
  for (std::uint64_t id = 0; id < 149; ++id) history.Add(block_with(id, "x"));
  EXPECT_EQ(history.GetCount(), 149u);
  EXPECT_THAT(log.text(), Not(HasSubstr("Traffic history overflow")));
  // Block 149 is the 150th to be added. Reaching the limit of 150 logs the warning and drops the
  // oldest block, id 0, which brings the count back to 149 with id 1 as the lowest.
  history.Add(block_with(149, "x"));
  EXPECT_EQ(history.GetCount(), 149u);
  EXPECT_EQ(history.GetLowestId(), 1u);
  // Block 150 pushes out id 1 in the same way, but the warning is not repeated.
  history.Add(block_with(150, "x"));
  EXPECT_EQ(history.GetCount(), 149u);
  EXPECT_EQ(history.GetLowestId(), 2u);
  EXPECT_EQ(count_of(log.text(), "Traffic history overflow : number of blocks in history '150', limit '150'."), 1u);
  // An acknowledgement covers every id up to the one named: blocks 2 to 100 go and 101 becomes the
  // lowest.
  history.AcknowledgeUpTo(100);
  EXPECT_EQ(history.GetLowestId(), 101u);
  EXPECT_EQ(history.Find(100), nullptr);
  // Once switched off, the history ignores Add, so the block is not found afterwards.
  history.SwitchOff();
  history.Add(block_with(500, "x"));
  EXPECT_EQ(history.Find(500), nullptr);
}

// An acknowledgement is due when the unbroken run of delivered ids has moved 14 past the last
// acknowledged one, counting from 0: first at 14, then at 28.
TEST(TrafficWindow, FirstAcknowledgementNamesBlock14AndTheNextBlock28) {
  log_capture_t log;
  CRecvAckPendingBlocks acks;
  std::vector<std::uint64_t> acknowledged;
  // Block 14 arrives early but is not acknowledged then, because id 4 is still missing. The final
  // delivery, 12, joins the run up to 11 with the waiting 13 and 14, and that makes 14 due.
  const std::uint64_t order[] = {3, 0, 2, 1, 14, 5, 4, 6, 8, 7, 9, 11, 10, 13, 12};
  for (std::uint64_t id : order)
    if (const auto [due, ackId] = acks.OnBlockDelivered(id); due) acknowledged.push_back(ackId);
  EXPECT_EQ(acknowledged, std::vector<std::uint64_t>{14});
  for (std::uint64_t id = 15; id <= 28; ++id)
    if (const auto [due, ackId] = acks.OnBlockDelivered(id); due) acknowledged.push_back(ackId);
  EXPECT_EQ(acknowledged, (std::vector<std::uint64_t>{14, 28}));
  // A repeated block yields no acknowledgement, just a log line. Ids 0 to 28 make the 29 processed
  // blocks it mentions.
  EXPECT_FALSE(acks.OnBlockDelivered(3).first);
  EXPECT_THAT(log.text(), HasSubstr("Received block with id '3': this block was already processed early( total "
                                    "number of processed blocks '29')."));
}

TEST(TrafficWindow, ReceiverWithAGapKeeps149PendingIdsAndAcknowledgesNothing) {
  log_capture_t log;
  CRecvAckPendingBlocks acks;
  // Block 0 never arrives, so no unbroken run can start and every id stays pending. Ids 1 to 149
  // fit; id 150 brings the number to 150 and causes the warning.
  for (std::uint64_t id = 1; id <= 150; ++id) EXPECT_FALSE(acks.OnBlockDelivered(id).first);
  EXPECT_EQ(count_of(log.text(), "Traffic confirmation queue is full : number of blocks in history '150'."), 1u);
}

// The source's end of the control connection, driven from the test's end.
struct send_retry_fixture_t {
  std::array<std::shared_ptr<mctest::fd_dev_t>, 2> pair = mctest::socket_pair();
  // The history and the port are shared with the thread under test, so a test can inspect both
  // after the thread has ended.
  std::shared_ptr<CSendHistory> history = std::make_shared<CSendHistory>();
  std::shared_ptr<synch::completion_port_t> port = std::make_shared<synch::completion_port_t>();

  // Writes one 12-byte message, a 4-byte type and then an 8-byte id, from the test's end. In these
  // tests type 0 acknowledges, 1 asks for a resend and 2 ends the exchange.
  void send(std::uint32_t type, std::uint64_t id) { WriteControlMessage(*pair[1], {type, id}); }
};

TEST(TrafficWindow, SourceDropsAcknowledgedBlocksAndLogsAcknowledgementsSparsely) {
  log_capture_t log;
  send_retry_fixture_t f;
  // Id 2602 is never acknowledged below, so an empty history at the end shows that the thread
  // itself cleared it.
  for (std::uint64_t id : {99, 100, 101, 2599, 2600, 2601, 2602}) f.history->Add(block_with(id, "x"));
  CSendRetryThread thread(f.pair[0], f.history, f.port);
  f.send(0, 100);
  f.send(0, 2600);
  // An unknown type is logged and skipped; the thread goes on to handle the messages after it.
  f.send(7, 3);
  f.send(0, 2601);
  f.send(2, 0);
  // Returns normally because the finalization message ended the thread. The log is read after this
  // point, when all five messages have been handled.
  thread.WaitFinish();
  EXPECT_FALSE(f.port->is_failed());
  const std::string text = log.text();
  EXPECT_THAT(text, Not(HasSubstr("Received traffic acknowledge: '100'.")));
  EXPECT_EQ(count_of(text, "Received traffic acknowledge: '2600'."), 1u);
  EXPECT_THAT(text, Not(HasSubstr("Received traffic acknowledge: '2601'.")));
  EXPECT_THAT(text, HasSubstr("Received traffic control message of unknown type: '7'."));
  EXPECT_THAT(text, HasSubstr("Received finalization acknowledge"));
  // The end of the thread clears what was left.
  EXPECT_EQ(f.history->GetCount(), 0u);
}

TEST(TrafficWindow, SourceResendsFromItsHistoryAndFailsForAnAcknowledgedBlock) {
  send_retry_fixture_t f;
  const auto kept = block_with(5, "hello", 0x100000);
  // The history gets a clone, so the resend also shows that a cloned block carries its id and
  // payload.
  f.history->Add(kept->Clone());
  f.history->Add(block_with(6, "x"));
  CSendRetryThread thread(f.pair[0], f.history, f.port);
  f.send(1, 5);
  const auto resent = ReadResentBlock(*f.pair[1], 5, 0x100000 - 24);
  EXPECT_TRUE(resent->VerifyData());
  char payload[5];
  resent->Read(payload, 5);
  EXPECT_EQ(std::string(payload, 5), "hello");
  // Drops block 5 and leaves block 6, so the second request for 5 can no longer be met.
  f.send(0, 5);
  f.send(1, 5);
  char marker[24];
  ASSERT_EQ(f.pair[1]->Read(marker, 24), 24u);
  // The refusal has the size of a block header: an id of eight ff bytes followed by 16 zero bytes.
  // The receiver thus gets an answer instead of waiting, while the source's own thread ends with
  // the error checked below.
  EXPECT_EQ(nettest::hex(std::string(marker, 24)), "ffffffffffffffff" + std::string(32, '0'));
  EXPECT_THAT(testsupport::what_of([&] { thread.WaitFinish(); }),
              HasSubstr("Unable to resend traffic block '5' because traffic history doesn't contain this block. "
                        "History low block id '6'."));
  EXPECT_TRUE(f.port->is_failed());
}

TEST(TrafficWindow, SourceThatLosesItsControlConnectionFailsTheTransfer) {
  send_retry_fixture_t f;
  CSendRetryThread thread(f.pair[0], f.history, f.port);
  // Closing before any message gives the thread an end of stream at 0 of 12 bytes. Without a
  // finalization message first, that counts as a failure and not as a normal end.
  f.pair[1]->Close();
  EXPECT_THAT(testsupport::what_of([&] { thread.WaitFinish(); }),
              HasSubstr("Unable to read traffic control message from network. Only '0' bytes retrieved instead of "
                        "'12'."));
}

// What the receiving end makes of each answer to a resend request.
TEST(TrafficWindow, ResendAnswersAreCheckedBeforeTheBlockIsTaken) {
  // Returns the bytes of a block as they travel. Seal is called a second time here, on a block
  // already sealed, to obtain the image and its size; the bytes are copied while the block is
  // still alive.
  const auto sealed = [](std::uint64_t id, const std::string& payload, std::uint64_t bufferSize = 0x100000) {
    const auto block = block_with(id, payload, bufferSize);
    std::uint64_t size = 0;
    const std::uint8_t* image = block->Seal(size);
    return std::string(reinterpret_cast<const char*>(image), size);
  };
  std::string badCrc = sealed(7, std::string(100, 'a'));
  // Flips one bit inside the 24-byte header. The length itself is untouched, as the expected error
  // still quotes 100.
  badCrc[12] ^= 1;
  // An empty error means that the command must succeed. The case with larger buffers is refused
  // for the size its header states, 0x200000 - 24 = 2097128, although the payload is just 3 bytes.
  struct case_t {
    const char* what;
    std::uint32_t type;
    std::string answer;
    std::string error;
  } cases[] = {
      {"good copy", 1, sealed(7, "abc"), ""},
      {"not available", 1, nettest::unhex("ffffffffffffffff" + std::string(32, '0')),
       "There is no traffic block '7' on the source side."},
      {"bad header crc", 1, badCrc, "Invalid length of the traffic block '100'."},
      {"short payload", 1, sealed(7, std::string(100, 'b')).substr(0, 24 + 10),
       "Only '10' bytes of block '7' received instead of requested '100'."},
      {"another block", 1, sealed(6, "abc"),
       "Traffic block '6' was sent in answer to the request for traffic block '7'."},
      {"larger buffers than ours", 1, sealed(7, "abc", 0x200000),
       "Size of the re-sent traffic block '7' is '2097128' bytes, more than the '1048552' bytes of the receive "
       "buffers."},
      {"unknown type", 5, "", "Unsupported command type '5'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pair = mctest::socket_pair();
    // The answer is written before the request is made and waits in the socket. Closing the write
    // side makes the short payload end after 10 bytes instead of leaving the reader waiting, and
    // the request can still be read from this end. The unknown type has no answer, since it fails
    // without reading one.
    if (!c.answer.empty()) {
      pair[1]->Write(c.answer.data(), c.answer.size());
      pair[1]->CloseWrite();
    }
    CRecvRetryCommand command(c.type, 7);
    // Execute does not throw on a bad answer; the command keeps the failure and WaitResult reports
    // it.
    command.Execute(pair[0]);
    const std::string error = testsupport::what_of([&] { command.WaitResult(); });
    if (c.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
      EXPECT_TRUE(command.GetBlock()->VerifyData());
      char request[12];
      ASSERT_EQ(pair[1]->Read(request, 12), 12u);
      // Both numbers travel with the low byte first: type 1 in four bytes, then id 7 in eight.
      EXPECT_EQ(nettest::hex(std::string(request, 12)),
                "01000000"
                "0700000000000000");
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
      EXPECT_THAT(error, HasSubstr("Failed to wait for traffic resend command (" + GetCommandTypeName(c.type) + ")."));
    }
  }
}

TEST(TrafficWindow, TerminatedCommandFailsItsWaiterButACompletedOneKeepsItsResult) {
  // This command is never executed, so without Terminate its waiter would have no result to
  // collect.
  CRecvRetryCommand queued(1, 3);
  queued.Terminate();
  EXPECT_THAT(testsupport::what_of([&] { queued.WaitResult(); }),
              AllOf(HasSubstr("Command was terminated."), HasSubstr("Failed to wait for traffic resend command "
                                                                    "(RESEND_REQ).")));
  auto pair = mctest::socket_pair();
  // An acknowledgement expects no answer, so Execute completes it as soon as the message is
  // written, and the later Terminate changes nothing. Id 41 appears as 29 in hex.
  CRecvRetryCommand done(0, 41);
  done.Execute(pair[0]);
  done.Terminate();
  EXPECT_EQ(testsupport::what_of([&] { done.WaitResult(); }), testsupport::kNoException);
  char message[12];
  ASSERT_EQ(pair[1]->Read(message, 12), 12u);
  EXPECT_EQ(nettest::hex(std::string(message, 12)),
            "00000000"
            "2900000000000000");
}

}  // namespace
