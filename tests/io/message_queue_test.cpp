// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/message_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io/message/generic_message.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using io::message::CSyncMessageQueue;
using io::message::message_ptr_t;
using testsupport::seconds_bound;
using testsupport::what_of;

// Writes "<prefix><state>" for every state it is told.
class state_log_t : public synch::trigger_sink_t {
 public:
  // The vector is held by reference and must outlive the last notification.
  state_log_t(std::vector<std::string>& out, std::string prefix) : m_out(out), m_prefix(std::move(prefix)) {}
  void notify(bool state) override { m_out.push_back(m_prefix + (state ? "1" : "0")); }

 private:
  std::vector<std::string>& m_out;
  std::string m_prefix;
};

// Runs a script of blank-separated steps on a new queue and returns what the
// reads answered and the subscribers heard: "+x" pushes message x, "pop"
// pops, "pop0" pops with limit 0 ("-" is the empty answer), "close",
// "sub" subscribes for not-empty, "subfull" for not-full.
std::string RunScript(const std::string& script) {
  const auto queue = CSyncMessageQueue::Create();
  // Messages are told apart by their address, since the script's names are not part of them.
  std::map<const void*, std::string> names;
  std::vector<std::string> out;
  // The lookup throws for an address that was never pushed, so a foreign message cannot pass as an
  // answer.
  const auto answer = [&](const message_ptr_t& message) { out.push_back(message ? names.at(message.get()) : "-"); };
  std::istringstream steps(script);
  for (std::string step; steps >> step;) {
    if (step[0] == '+') {
      const auto message = io::message::CGenericMessage::Create();
      // Assignment, not insertion: if a popped message is freed and a new one gets its address,
      // the new name replaces the old. It is done before the push so that any answer can be named.
      names[message.get()] = step.substr(1);
      queue->Push(message);
    } else if (step == "pop") {
      answer(queue->Pop());
    } else if (step == "pop0") {
      answer(queue->PopWithTimeout(0));
    } else if (step == "close") {
      queue->Close();
    } else if (step == "sub") {
      // Sinks write into the same vector as the reads, which makes their relative order visible:
      // "e1 a" means the subscriber heard of the pop before Pop returned to the script.
      queue->SubscribeForNotEmpty(std::make_shared<state_log_t>(out, "e"));
    } else if (step == "subfull") {
      queue->SubscribeForNotFull(std::make_shared<state_log_t>(out, "f"));
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
  std::string text;
  for (const std::string& item : out) text += (text.empty() ? "" : " ") + item;
  return text;
}

TEST(MessageQueue, ScriptsOfPushesPopsAndSubscriptions) {
  const struct {
    const char* name;
    const char* script;
    const char* answers;
  } cases[] = {
      {"first in first out", "+a +b +c pop pop pop", "a b c"},
      {"a zero limit on an empty queue", "pop0", "-"},
      {"a zero limit on a queue with messages", "+a +b pop0", "a"},
      {"a closed queue answers nothing, messages left or not", "+a close pop pop0", "- -"},
      {"pushing after close is kept but never read", "close +a pop", "-"},
      {"a subscriber to a queue with messages hears true at once", "+a sub", "e1"},
      {"a subscriber hears every push, pop and close", "sub +a +b pop pop close", "e0 e1 e1 e1 a e0 b e0"},
      {"subscribers in subscription order", "sub sub +a", "e0 e0 e1 e1"},
      {"never full", "subfull +a subfull", "f1 f1"},
  };
  // In the longest script, subscribing answers e0 at once and the two pushes give e1 e1. The first
  // pop leaves b behind, hence e1 then a; the second empties the queue, hence e0 then b; close
  // adds the last e0. The not-full subscriber hears f1 on subscribing and nothing on a push.
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.script), c.answers) << c.name;
}

TEST(MessageQueue, AReaderBlockedInPopReturnsEmptyWhenTheQueueCloses) {
  const auto queue = CSyncMessageQueue::Create();
  std::promise<void> waiting;
  auto reader = std::async(std::launch::async, [&] {
    waiting.set_value();
    return queue->Pop();
  });
  waiting.get_future().wait();
  // The reader may not be inside the wait yet; it returns empty either way.
  queue->Close();
  // Readiness is tested before get, because get itself waits without a limit for a reader that was
  // not woken.
  ASSERT_EQ(reader.wait_for(seconds_bound(10)), std::future_status::ready);
  EXPECT_EQ(reader.get(), nullptr);

  const auto timed = CSyncMessageQueue::Create();
  // The push may come before or during the wait. Either way the timed reader must return this same
  // message and not the empty answer.
  auto timedReader = std::async(std::launch::async, [&] { return timed->PopWithTimeout(testsupport::bound_ms(60)); });
  const auto message = io::message::CGenericMessage::Create();
  timed->Push(message);
  ASSERT_EQ(timedReader.wait_for(seconds_bound(10)), std::future_status::ready);
  EXPECT_EQ(timedReader.get(), message);
}

TEST(MessageQueue, ALimitThatPassesAnswersEmpty) {
  const auto queue = CSyncMessageQueue::Create();
  // The clock is read before the call, so the measured span covers the whole wait and an early
  // return shows as less than 20 ms. The steady clock does not jump when the system time is set.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue->PopWithTimeout(20), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // A limit of 0 is enough for a push, since this queue is never full and has nothing to wait for.
  EXPECT_TRUE(queue->PushWithTimeout(io::message::CGenericMessage::Create(), 0));
}

// Only Pop, Push and Close.
class minimal_queue_t : public io::message::IMessageQueue {
 public:
  message_ptr_t Pop() override { return nullptr; }
  void Push(message_ptr_t) override {}
  void Close() override {}
};

TEST(MessageQueue, TheBaseRefusesTheOptionalOperations) {
  minimal_queue_t queue;
  std::vector<std::string> heard;
  const auto sink = std::make_shared<state_log_t>(heard, "");
  // The optional operations have throwing bodies in the base and are not pure virtual, so a queue
  // with only the three basic ones compiles and fails on the first use of the others.
  EXPECT_EQ(what_of([&] { queue.PopWithTimeout(1); }), "IMessageQueue::PopWithTimeout: not implemented");
  EXPECT_EQ(what_of([&] { queue.SubscribeForNotEmpty(sink); }), "IMessageQueue::SubscribeForNotEmpty: not implemented");
  EXPECT_EQ(what_of([&] { queue.PushWithTimeout(nullptr, 1); }), "IMessageQueue::PushWithTimeout: not implemented");
  EXPECT_EQ(what_of([&] { queue.SubscribeForNotFull(sink); }), "IMessageQueue::SubscribeForNotFull: not implemented");
  // The sink would have recorded any state it was told, so the empty list shows that a refused
  // subscription notifies nobody.
  EXPECT_TRUE(heard.empty());
}

TEST(MessageQueue, NamesOfTheOperationCodes) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {{0, "EUnknown"},       {1, "ERead"},    {2, "EWrite"},     {3, "EInfo"},
               {4, "EListDirectory"}, {5, "EUnmount"}, {6, "EException"}, {7, "EOpenFile"},
               {8, "EGetFileSize"},   {9, "EUnknown"}, {257, "ERead"},    {0xFFFFFF08, "EGetFileSize"}};
  // Only the low byte of the code counts: 257 is 0x101 and gives 1, ERead, and 0xFFFFFF08 gives 8,
  // EGetFileSize. The value 9 has no name and falls back to EUnknown.
  for (const auto& c : cases) EXPECT_EQ(io::message::MessageTypeToString(c.code), c.name) << c.code;
}

// Producers and consumers at once: every message is read exactly once and
// each reader sees each producer's messages in the order they were pushed.
TEST(MessageQueue, ManyWritersAndReadersAtOnce) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  constexpr int kTotal = kProducers * kPerProducer;
  const auto queue = CSyncMessageQueue::Create();
  // Subscribers run under the queue's lock; this one only counts.
  class counting_t : public synch::trigger_sink_t {
   public:
    std::atomic<int> calls{0};
    void notify(bool) override { ++calls; }
  };
  const auto counter = std::make_shared<counting_t>();
  // Subscribed before any thread starts, so no push or pop goes uncounted.
  queue->SubscribeForNotEmpty(counter);

  // Filled completely before the threads start and only looked up afterwards, which is why the
  // readers need no lock for it. The batches keep each message alive, so no address can be used
  // twice.
  std::map<const void*, std::pair<int, int>> origin;
  std::vector<std::vector<message_ptr_t>> batches(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < kPerProducer; ++i) {
      batches[p].push_back(io::message::CGenericMessage::Create());
      origin[batches[p].back().get()] = {p, i};
    }
  }
  std::atomic<int> readCount{0};
  std::vector<std::vector<std::pair<int, int>>> read(3);
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < read.size(); ++r) {
    // The index is captured by value because the loop changes it while the thread runs; the rest
    // is shared by reference.
    threads.emplace_back([&, r] {
      // Ends with the empty answer of the closed queue.
      while (const message_ptr_t message = queue->Pop()) {
        // Each reader appends to its own vector, so the order it saw is kept without a lock.
        read[r].push_back(origin.at(message.get()));
        ++readCount;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (const auto& message : batches[p]) queue->Push(message);
    });
  }
  // The deadline turns a lost message into a failed count below instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(30);
  while (readCount < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A closed queue answers empty even with messages left, so closing has to wait until all are
  // read. It must also happen after a missed deadline, or the joins would wait for readers blocked
  // in Pop.
  queue->Close();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(readCount, kTotal);
  std::set<std::pair<int, int>> distinct;
  for (const auto& r : read) {
    // Starts at -1 so that index 0 counts as rising.
    std::vector<int> last(kProducers, -1);
    for (const auto& [producer, index] : r) {
      // Indexes must rise but may skip: the messages in between went to other readers.
      EXPECT_GT(index, last[producer]);
      last[producer] = index;
      distinct.insert({producer, index});
    }
  }
  // The count alone could hide one message read twice and another lost. The set of 4 * 2000 = 8000
  // different pairs rules that out.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTotal));
  // One call on subscribing, one on close, and one for each push and each successful pop: 2 + 2 *
  // 8000 = 16002.
  EXPECT_GE(counter->calls.load(), 2 + 2 * kTotal);
}

}  // namespace
