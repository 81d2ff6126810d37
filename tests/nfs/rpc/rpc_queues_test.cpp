// SPDX-License-Identifier: GPL-3.0-or-later
// Request contexts, the queues calls pass through between threads, and the
// callback a caller blocks on.
#include "nfs/rpc/rpc_queues.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/xdr.h"
#include "tests/support/exception_text.h"

namespace {

using testing::ElementsAre;
using testsupport::what_of;

using int_queue_t = nfs::TSyncQueue<std::shared_ptr<int>>;

// Every state a trigger tells it, in order.
class state_log_t : public synch::trigger_sink_t {
 public:
  // Takes the lock because a queue may be changed from several threads; the tests read states
  // without it, once nothing pushes or takes any more.
  void notify(bool state) override {
    std::lock_guard<std::mutex> guard(m_lock);
    states.push_back(state);
  }
  std::mutex m_lock;
  std::vector<bool> states;
};

// Records the outcomes a call's callback hears.
class recording_callback_t : public nfs::IRpcCallback {
 public:
  void OnResponse(const std::shared_ptr<nfs::CRpcResponse>&) override { ++responses; }
  // Keeps the text as a string of its own, since the pointer from what() is good only as long as
  // the exception lives.
  void OnError(const std::exception& error) override { errors.push_back(error.what()); }
  int responses = 0;
  std::vector<std::string> errors;
};

// Builds a context without a session: Complete gives the request the XID that a session would
// otherwise choose, so a test can spell out the whole failure text, such as "XID 77, Program:
// 100003".
std::shared_ptr<nfs::CRpcRequestContext> context_for(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                                                     std::uint32_t procedure,
                                                     std::shared_ptr<nfs::IRpcCallback> callback) {
  auto request = nfs::MakeRpcRequest(program, version, procedure, nfs::kAuthNone, "host");
  request->Complete(xid);
  return std::make_shared<nfs::CRpcRequestContext>(request, std::move(callback));
}

// Builds the shortest accepted reply, six big-endian 32-bit words: XID, message type, reply state,
// verifier flavour, verifier length and accept state. The words left at zero mean accepted, no
// verifier and success. Only the low byte of the XID is written, so it must stay below 256.
std::shared_ptr<nfs::CRpcResponse> accepted_reply(std::uint32_t xid) {
  std::vector<std::uint8_t> bytes(24, 0);
  bytes[3] = static_cast<std::uint8_t>(xid);
  bytes[7] = 1;  // reply
  return std::make_shared<nfs::CRpcResponse>(std::make_shared<CXDRReader>(bytes));
}

TEST(RpcQueues, SyncQueueTakesInOrderUntilCancelled) {
  struct row_t {
    const char* name;
    int pushes;
    int takes;
    bool cancel;
    std::vector<int> taken;  // what the takes got, -1 for a refused take
    // What the log must hold: the state told on subscribing, then changes only. Two pushes and
    // three takes give false, true, false: the second push and the refused third take add nothing.
    std::vector<bool> notEmpty;
  };
  const std::vector<row_t> rows = {
      {"an empty queue refuses at once", 0, 1, false, {-1}, {false}},
      {"two pushes and one take leave it not empty", 2, 1, false, {0}, {false, true}},
      {"the second take empties it", 2, 3, false, {0, 1, -1}, {false, true, false}},
      {"a cancelled queue keeps its elements from every take", 2, 2, true, {-1, -1}, {false, true}},
  };
  for (const auto& row : rows) {
    int_queue_t queue;
    auto log = std::make_shared<state_log_t>();
    // Subscribing comes before the first push, so the log opens with false; the row without pushes
    // expects just that entry.
    queue.Subscribe(log);
    for (int i = 0; i < row.pushes; ++i) queue.Push(std::make_shared<int>(i));
    // Cancelling after the pushes leaves both elements inside, yet each take is refused and the
    // log gets no closing false.
    if (row.cancel) queue.Cancel();
    std::vector<int> taken;
    for (int i = 0; i < row.takes; ++i) {
      std::shared_ptr<int> element;
      // The pushed values count up from 0, so -1 can only mean a refused take.
      taken.push_back(queue.TryPop(element) ? *element : -1);
    }
    if (row.cancel) {
      std::shared_ptr<int> element;
      // This runs on the test's only thread, so a Pop that waited here would hang the test. A push
      // is answered differently from a take: it throws instead of returning false.
      EXPECT_FALSE(queue.Pop(element)) << row.name << ": a blocking take on a cancelled queue";
      EXPECT_EQ(what_of([&] { queue.Push(std::make_shared<int>(9)); }), "Queue is cancelled") << row.name;
    }
    EXPECT_EQ(taken, row.taken) << row.name;
    EXPECT_EQ(log->states, row.notEmpty) << row.name;
  }
}

TEST(RpcQueues, CancelReleasesABlockedTake) {
  auto queue = std::make_shared<int_queue_t>();
  // Stays at -1 until Pop returns, then tells a refused take (0) from a delivered element (1).
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::shared_ptr<int> element;
    result = queue->Pop(element) ? 1 : 0;
  });
  // Gives the waiter time to block inside Pop. If it is slower than that, Pop meets a queue
  // already cancelled and the expected result is still 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The cancelling sink, as a session's "failed" trigger drives it.
  synch::trigger_t failed;
  // Subscribing tells the sink the present state, false, which must not cancel the queue; only the
  // change to true below does.
  failed.subscribe(std::make_shared<nfs::TCancelQueueSink<std::shared_ptr<int>>>(queue));
  EXPECT_FALSE(queue->IsCancelled()) << "a sink told false does nothing";
  failed.set_state(true);
  // The join puts the read of the result after the waiter's write, and would never return if the
  // cancel failed to wake the blocked Pop.
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(RpcQueues, StressManyProducersAndConsumersLoseAndRepeatNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kEach = 5000;
  int_queue_t queue;
  std::mutex lock;
  // A multiset keeps repeats and sorts them, so an element delivered twice shows up both in the
  // size and in the walk at the end.
  std::multiset<int> seen;
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      std::shared_ptr<int> element;
      while (queue.Pop(element)) {
        // A consumer leaves at its first marker and so cannot take one meant for another; four
        // markers end four consumers.
        if (*element < 0) return;  // one end marker per consumer
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(*element);
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      // Gives each producer a range of its own: producer 2 pushes 10000 to 14999, and together
      // they cover 0 to 19999 without overlap.
      for (int i = 0; i < kEach; ++i) queue.Push(std::make_shared<int>(p * kEach + i));
    });
  // The producers must be done before the markers go in; a marker ahead of late elements could
  // send all consumers home with values still queued.
  for (auto& producer : producers) producer.join();
  for (int c = 0; c < kConsumers; ++c) queue.Push(std::make_shared<int>(-1));
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  int expected = 0;
  // In sorted order the values must be exactly 0, 1, 2 and so on; a lost or repeated one puts
  // every later comparison out of step.
  for (const int value : seen) EXPECT_EQ(value, expected++);
  EXPECT_FALSE(queue.NotEmpty().get_state());
}

TEST(RpcQueues, FailedContextNamesItsCallAndLeavesTheCallersFailure) {
  const auto callback = std::make_shared<recording_callback_t>();
  const auto context = context_for(77, 100003, 3, 6, callback);
  const exc::runtime_exc_t original("Connection reset");
  context->Fail(original);
  // The line naming the call goes only into what the callback hears; the exception passed to Fail
  // keeps its text.
  EXPECT_EQ(std::string(original.what()), "Connection reset");
  EXPECT_THAT(callback->errors, ElementsAre("Connection reset\n--tr:Failed to complete RPC request XID 77, Program: "
                                            "100003, Program version: 3, Procedure: 6"));
  // A context that has failed still hands a later reply to its callback, so it does not itself
  // limit a call to one outcome.
  context->Complete(accepted_reply(77));
  EXPECT_EQ(callback->responses, 1);
}

TEST(RpcQueues, FailedContextQueueFailsEveryContextWithTheFirstFailure) {
  nfs::CRpcContextQueue queue;
  const auto queued = std::make_shared<recording_callback_t>();
  const auto late = std::make_shared<recording_callback_t>();
  queue.Push(context_for(1, 100005, 3, 1, queued));
  queue.Push(context_for(2, 100005, 3, 1, queued));
  EXPECT_TRUE(queued->errors.empty());

  queue.Fail(exc::runtime_exc_t("first"));
  // The second failure is dropped: the queued contexts hear nothing more, and the context pushed
  // afterwards is failed with "first".
  queue.Fail(exc::runtime_exc_t("second"));
  queue.Push(context_for(3, 100000, 2, 3, late));
  EXPECT_THAT(queued->errors,
              ElementsAre("first\n--tr:Failed to complete RPC request XID 1, Program: 100005, Program version: 3, "
                          "Procedure: 1",
                          "first\n--tr:Failed to complete RPC request XID 2, Program: 100005, Program version: 3, "
                          "Procedure: 1"));
  EXPECT_THAT(late->errors, ElementsAre("first\n--tr:Failed to complete RPC request XID 3, Program: 100000, Program "
                                        "version: 2, Procedure: 3"))
      << "failed before Push returned, never queued";
  std::shared_ptr<nfs::CRpcRequestContext> context;
  // A take from a failed queue throws, whereas an empty or cancelled TSyncQueue answers TryPop
  // with false. The text is compared letter for letter.
  EXPECT_EQ(what_of([&] { queue.TryPop(context); }), "Cannot pop from faile rpc ctx queue");
}

TEST(RpcQueues, ContextQueueHandsOverInOrderAndTellsItsSink) {
  nfs::CRpcContextQueue queue;
  auto log = std::make_shared<state_log_t>();
  queue.Subscribe(log);
  const auto callback = std::make_shared<recording_callback_t>();
  const auto first = context_for(1, 100003, 3, 0, callback);
  const auto second = context_for(2, 100003, 3, 0, callback);
  queue.Push(first);
  queue.Push(second);
  std::shared_ptr<nfs::CRpcRequestContext> taken;
  ASSERT_TRUE(queue.TryPop(taken));
  EXPECT_EQ(taken, first);
  ASSERT_TRUE(queue.TryPop(taken));
  EXPECT_EQ(taken, second);
  EXPECT_FALSE(queue.TryPop(taken));
  // The change to false comes with the second take, which empties the queue; the refused third
  // take tells the sink nothing.
  EXPECT_EQ(log->states, (std::vector<bool>{false, true, false}));
}

TEST(RpcQueues, SyncCallbackGivesTheReplyOrTheFailureWithItsClass) {
  {
    const auto callback = nfs::CSyncRpcCallback::Create();
    // The failure is stored before anyone waits, so GetResponse on this same thread finds it and
    // does not block.
    callback->OnError(nfs::CRpcAuthExc(1));
    try {
      callback->GetResponse();
      ADD_FAILURE() << "no failure";
    } catch (const nfs::CRpcAuthExc& e) {
      EXPECT_EQ(e.GetCode(), 1u);
      EXPECT_EQ(std::string(e.what()),
                "Authentication error: [AUTH_BADCRED], Code: [1]\n--tr:Failed to get RPC response");
    }
  }
  {
    const auto callback = nfs::CSyncRpcCallback::Create();
    const auto reply = accepted_reply(5);
    std::thread session([&] {
      callback->OnError(exc::runtime_exc_t("lost"));
      callback->OnResponse(reply);
    });
    // Joining first makes sure both outcomes are stored; otherwise GetResponse could wake on the
    // failure alone and throw.
    session.join();
    EXPECT_EQ(callback->GetResponse(), reply) << "a reply wins over a failure stored as well";
    EXPECT_EQ(reply->GetXid(), 5u);
  }
}

}  // namespace
