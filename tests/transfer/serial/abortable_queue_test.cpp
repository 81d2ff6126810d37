// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/abortable_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

using alglib::serial::content_queue_t;
using io::block::content_ref_t;
using testsupport::first_msg_of;
using namespace std::chrono_literals;

// Blocking can only be shown by waiting, so each check that expects it costs this long.
constexpr auto kBlockedFor = 150ms;
// An upper bound only: the wait ends as soon as the call returns, so the length matters just when
// something hangs.
constexpr auto kReleasedWithin = 5s;

// A buffer whose 8 data bytes carry `tag`, so the order of pops shows.
content_ref_t tagged_buf(std::uint64_t tag) {
  content_ref_t buf = io::block::AllocContentBuf(sizeof(tag));
  std::memcpy(buf->GetData(), &tag, sizeof(tag));
  return buf;
}

std::uint64_t tag_of(const content_ref_t& buf) {
  // The bytes are copied into a local, so the buffer's data need not be aligned for a 64-bit read.
  std::uint64_t tag = 0;
  std::memcpy(&tag, buf->GetData(), sizeof(tag));
  return tag;
}

struct queue_fixture_t {
  std::shared_ptr<synch::completion_port_t> port = std::make_shared<synch::completion_port_t>();
  // Declared after the port, which its initializer uses. Both share that port, so a test ends the
  // queue's waits through it.
  std::shared_ptr<content_queue_t> queue = std::make_shared<content_queue_t>(port, alglib::serial::kStageQueueCapacity);

  void fill() {
    // Takes the last free place, so one more push blocks. The tags start at 0, which is what the
    // first pop must return.
    for (std::uint64_t i = 0; i < alglib::serial::kStageQueueCapacity; ++i) queue->Push(tagged_buf(i));
  }
};

// How a fifth push onto a full queue ends, by what happens to the queue or port.
struct full_push_case_t {
  const char* name;
  void (*release)(queue_fixture_t&);
  bool stillBlocked;        // after `release`, the push has not returned
  const char* expectedMsg;  // first message the push fails with, or kNoException
};

TEST(AbortableQueue, FifthPushBlocksUntilPopOrPortFailure) {
  const full_push_case_t cases[] = {
      {"pop", [](queue_fixture_t& f) { EXPECT_EQ(tag_of(f.queue->Pop()), 0u); }, false, testsupport::kNoException},
      {"failure", [](queue_fixture_t& f) { f.port->set_failed(exc::runtime_exc_t("disk gone")); }, false, "disk gone"},
      {"completion", [](queue_fixture_t& f) { f.port->set_completed(); }, true, testsupport::kNoException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue_fixture_t f;
    f.fill();
    // The future is declared after the fixture and so is destroyed first. Its destructor waits for
    // the task, which keeps the captured reference valid as long as the push runs.
    auto push = std::async(std::launch::async, [&] { return first_msg_of([&] { f.queue->Push(tagged_buf(4)); }); });
    ASSERT_EQ(push.wait_for(kBlockedFor), std::future_status::timeout) << "a push onto a full queue returned";
    c.release(f);
    if (c.stillBlocked) {
      // Completion does not release a waiting push; only a free place or a failure does.
      EXPECT_EQ(push.wait_for(kBlockedFor), std::future_status::timeout);
      f.queue->Pop();  // lets the push end so the case can finish
    }
    ASSERT_EQ(push.wait_for(kReleasedWithin), std::future_status::ready);
    EXPECT_EQ(push.get(), c.expectedMsg);
  }
}

TEST(AbortableQueue, FailedPortRefusesPushEvenWithRoom) {
  queue_fixture_t f;
  f.port->set_failed(exc::runtime_exc_t("stopped by user"));
  // The failure is looked at even when there is room, so a producer learns of it on its next push
  // and not only when the queue fills up.
  EXPECT_EQ(first_msg_of([&] { f.queue->Push(tagged_buf(1)); }), "stopped by user");
}

TEST(AbortableQueue, EmptyPopEndsByPortState) {
  struct pop_case_t {
    const char* name;
    void (*set)(synch::completion_port_t&);
    const char* expectedMsg;
  };
  const pop_case_t cases[] = {
      {"completed gives the end marker", [](synch::completion_port_t& p) { p.set_completed(); },
       testsupport::kNoException},
      {"failed throws the failure", [](synch::completion_port_t& p) { p.set_failed(exc::runtime_exc_t("bad frame")); },
       "bad frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the pop and while it waits: both must end it.
    for (bool whileWaiting : {false, true}) {
      queue_fixture_t f;
      if (!whileWaiting) c.set(*f.port);
      auto pop = std::async(std::launch::async, [&] {
        // Starts as a real buffer, so an empty item afterwards must have come from Pop.
        content_ref_t item = tagged_buf(9);
        std::string msg = first_msg_of([&] { item = f.queue->Pop(); });
        return std::make_pair(msg, item.IsEmpty());
      });
      if (whileWaiting) {
        ASSERT_EQ(pop.wait_for(kBlockedFor), std::future_status::timeout) << "a pop on an empty queue returned";
        c.set(*f.port);
      }
      ASSERT_EQ(pop.wait_for(kReleasedWithin), std::future_status::ready);
      auto [msg, empty] = pop.get();
      EXPECT_EQ(msg, c.expectedMsg);
      // When Pop throws, nothing is assigned and the item is still the initial buffer, so
      // emptiness means something only on the normal path.
      if (msg == testsupport::kNoException) {
        EXPECT_TRUE(empty);
      }
    }
  }
}

TEST(AbortableQueue, ItemsQueuedBeforeFailureStillPopInOrder) {
  queue_fixture_t f;
  f.queue->Push(tagged_buf(7));
  f.queue->Push(tagged_buf(8));
  // An empty reference is an ordinary entry to the queue: it takes a place and waits its turn.
  f.queue->Push(content_ref_t());
  f.port->set_failed(exc::runtime_exc_t("link lost"));
  EXPECT_EQ(tag_of(f.queue->Pop()), 7u);
  EXPECT_EQ(tag_of(f.queue->Pop()), 8u);
  EXPECT_TRUE(f.queue->Pop().IsEmpty()) << "the end marker pops behind the buffers before it";
  // The failure surfaces only once the queue is drained, unlike a push, which it stops at once.
  EXPECT_EQ(first_msg_of([&] { f.queue->Pop(); }), "link lost");
}

TEST(AbortableQueue, DestroyedQueueReleasesItsBuffers) {
  queue_fixture_t f;
  content_ref_t kept = tagged_buf(3);
  f.queue->Push(kept);
  f.queue->Push(kept);
  // One reference is held here and two by the queue, since the same buffer was pushed twice.
  EXPECT_EQ(kept.UseCount(), 3);
  f.queue.reset();
  EXPECT_EQ(kept.UseCount(), 1);
  // The port outlives the queue and may still wake its (gone) waiters.
  f.port->set_failed(exc::runtime_exc_t("late"));
}

// Producers and consumers race with a port that completes or fails at a
// random moment: nobody may hang, every buffer popped comes in its producer's
// order, none is handed out twice, and after a plain completion all arrive.
TEST(AbortableQueue, StressProducersConsumersAndPortEnd) {
  constexpr int kRounds = 40;
  constexpr int kProducers = 3;
  constexpr int kConsumers = 3;
  constexpr std::uint64_t kPerProducer = 300;
  // The fixed seed repeats the same delays on every run, though not the way the threads
  // interleave.
  std::mt19937 random(20261217);
  for (int round = 0; round < kRounds; ++round) {
    queue_fixture_t f;
    const bool fail = round % 2 == 1;
    const auto endAfter = std::chrono::microseconds(random() % 3000);
    std::atomic<int> producersLeft{kProducers};
    // Each consumer writes only to its own list and the lists are read after the joins, so they
    // need no lock.
    std::vector<std::vector<std::uint64_t>> seen(kConsumers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([&, p] {
        try {
          // The tag holds producer and position: item 5 of producer 2 is 2000005. With 300 items
          // each the ranges cannot overlap.
          for (std::uint64_t i = 0; i < kPerProducer; ++i) f.queue->Push(tagged_buf(p * 1'000'000 + i));
        } catch (const exc::exc_base_t&) {
        }
        // Stands after the catch so that a producer stopped by the failure is counted as well.
        --producersLeft;
      });
    for (int c = 0; c < kConsumers; ++c)
      threads.emplace_back([&, c] {
        try {
          for (;;) {
            content_ref_t item = f.queue->Pop();
            // Once the port is completed and the queue is empty, each pop returns the end marker,
            // so all the consumers leave without one marker being pushed for each.
            if (item.IsEmpty()) return;
            seen[c].push_back(tag_of(item));
          }
        } catch (const exc::exc_base_t&) {
        }
      });
    std::thread ender([&] {
      if (fail) {
        std::this_thread::sleep_for(endAfter);
        f.port->set_failed(exc::runtime_exc_t("abort"));
      } else {
        while (producersLeft.load() > 0) std::this_thread::sleep_for(100us);
        f.port->set_completed();
      }
    });
    ender.join();
    for (auto& t : threads) t.join();

    std::set<std::uint64_t> distinct;
    std::uint64_t total = 0;
    for (const auto& list : seen) {
      // Order is checked for each consumer and producer pair. Gaps are normal, as other consumers
      // take items in between, and -1 lets position 0 pass the strict comparison.
      std::vector<std::int64_t> prev(kProducers, -1);
      for (std::uint64_t tag : list) {
        const auto p = tag / 1'000'000;
        const auto i = static_cast<std::int64_t>(tag % 1'000'000);
        ASSERT_LT(p, static_cast<std::uint64_t>(kProducers));
        ASSERT_GT(i, prev[p]) << "a consumer saw a producer's buffers out of order";
        prev[p] = i;
      }
      total += list.size();
      distinct.insert(list.begin(), list.end());
    }
    // The set drops repeats, so it is smaller than the total if two pops returned the same tag.
    EXPECT_EQ(distinct.size(), total) << "a buffer was handed out twice";
    if (!fail) {
      EXPECT_EQ(total, kProducers * kPerProducer) << "round " << round;
    }
    // In a failing round the total may be lower, since producers stop early, but it can never
    // exceed what was pushed.
    EXPECT_LE(total, kProducers * kPerProducer);
  }
}

}  // namespace
