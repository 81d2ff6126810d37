// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/completion_port.h"
#include "core/win/async_request_processor.h"
#include "core/synch/event.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using io::request::baseimpl::basic_async_request_processor_t;

// What the requests of one case did, in order.
struct journal_t {
  // Guards the two lists. The counters below are atomic, so requests can update them without
  // taking it.
  std::mutex lock;
  std::vector<int> ran;
  std::vector<int> abandoned;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  void Add(int id) {
    std::lock_guard<std::mutex> guard(lock);
    ran.push_back(id);
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> guard(lock);
    return ran;
  }
  void Abandon(int id) {
    std::lock_guard<std::mutex> guard(lock);
    abandoned.push_back(id);
  }
};

// Runs until its gate opens (a bounded wait), then records itself.
class request_t : public io::request::IRequest {
 public:
  // Keeps the journal by reference and the gate by pointer, so both must outlive the processor
  // that runs the request. A null gate means that it doesn't wait.
  request_t(journal_t& journal, int id, synch::posix_event_t* gate, bool fail = false)
      : m_journal(journal), m_id(id), m_gate(gate), m_fail(fail) {}
  void Process() override {
    const int now = ++m_journal.running;
    int most = m_journal.mostAtOnce.load();
    // Raises the maximum without a lock. If another thread changed it first, the exchange reloads
    // `most` and the loop tests again: with now = 2 and a fresh maximum of 3 it ends without
    // storing.
    while (now > most && !m_journal.mostAtOnce.compare_exchange_weak(most, now)) {
    }
    if (m_gate != nullptr) m_gate->wait(testsupport::bound_ms(10));
    // The count drops before the journal entry is made, so a request that shows up in Ran() no
    // longer counts as running.
    --m_journal.running;
    // Recorded before the throw, so a failing request is still listed as having run.
    m_journal.Add(m_id);
    if (m_fail) throw exc::runtime_exc_t("request " + std::to_string(m_id) + " broke");
  }
  void Abandon(const std::exception& reason) noexcept override {
    // A request given up for some other reason isn't recorded, and so the comparison of the
    // abandoned list would fail.
    if (std::string(reason.what()).find("Asynchronous request processing is stopped.") != std::string::npos) {
      m_journal.Abandon(m_id);
    }
  }

 private:
  journal_t& m_journal;
  int m_id;
  synch::posix_event_t* m_gate;
  bool m_fail;
};

// Polls every 2 ms until the condition holds or the bound has passed. The condition is tested
// before the clock, so one that already holds succeeds without a sleep.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(AsyncRequestProcessor, EdgeCases) {
  enum class end_t { kCompleteThenStop, kDestroyOpen };
  const struct {
    const char* name;
    std::uint64_t threads;
    int requests;
    bool oneAtATime;   // each request ends before the next is added
    bool gated;        // requests wait for the gate, which opens after the port completed
    int failing;       // the id of a request that throws, or -1
    end_t end;
    std::vector<int> ran;
    std::vector<int> abandoned;  // told that they will never run
    std::size_t threadsMade;  // 0: fewer than `threads`, the thread that ran a request being reused
    std::string portText;  // part of the port's failure text; empty: not failed
  } cases[] = {
      {"queue order with one thread", 1, 4, false, false, -1, end_t::kCompleteThenStop, {0, 1, 2, 3}, {}, 1, ""},
      // A thread turns idle only after its request is seen to have run, so
      // the next request may now and then find it busy and get a second one.
      {"threads reused for requests one at a time", 4, 5, true, false, -1, end_t::kCompleteThenStop, {0, 1, 2, 3, 4},
       {}, 0, ""},
      {"completed port with queued requests", 1, 3, false, true, -1, end_t::kCompleteThenStop, {0}, {1, 2}, 1, ""},
      {"a throwing request fails the port", 2, 1, false, false, 0, end_t::kCompleteThenStop, {0}, {}, 1,
       "Request processing thread failure."},
      {"destruction before completion", 2, 1, false, false, -1, end_t::kDestroyOpen, {0}, {}, 1,
       "Attempts to destroy controller of asynchronous request processing was performed while dispatching thread "
       "was active."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_t journal;
    // The gate and the journal are declared before the processor, so they're destroyed after it
    // even when an ASSERT leaves the loop early.
    synch::posix_event_t gate(false);
    auto port = std::make_shared<synch::completion_port_t>();
    auto processor = std::make_unique<basic_async_request_processor_t>(c.threads, port);
    std::vector<std::shared_ptr<request_t>> requests;
    for (int id = 0; id < c.requests; ++id) {
      // Ids count from 0, so a `failing` of -1 matches no request.
      requests.push_back(std::make_shared<request_t>(journal, id, c.gated ? &gate : nullptr, id == c.failing));
      processor->AddRequest(requests.back());
      if (c.oneAtATime) {
        // Request 0 must bring the list to one entry before request 1 is added, and so on;
        // otherwise a queue could form and more threads would be justified.
        ASSERT_TRUE(WaitUntil([&] { return journal.Ran().size() == std::size_t(id + 1); }));
      }
    }
    if (c.gated) {
      // With a single thread, one running request means that request 0 holds it and that 1 and 2
      // are still queued.
      ASSERT_TRUE(WaitUntil([&] { return journal.running.load() == 1; }));
      // Completion has to come before the gate opens. In the other order the thread could finish
      // request 0 and take request 1 before it learnt of the end.
      port->set_completed();
      gate.set();
    } else if (c.failing >= 0) {
      // The request enters the journal before it throws, so the journal can't show that the
      // failure has reached the port; the port itself is asked.
      ASSERT_TRUE(WaitUntil([&] { return port->is_failed(); }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return journal.Ran().size() == std::size_t(c.requests); }));
    }
    if (c.threadsMade == 0) {
      // The limit is 4 threads for 5 requests. The count must stay below 4, which leaves room for
      // a second or third thread but proves that some were reused.
      EXPECT_LT(processor->GetThreadCount(), c.threads);
    } else {
      EXPECT_EQ(processor->GetThreadCount(), c.threadsMade);
    }
    if (c.end == end_t::kCompleteThenStop) {
      // In the gated case the port is already completed, so this is a second call.
      port->set_completed();
      processor->Stop();
    }
    // For kDestroyOpen this comes without completion or Stop, and the destructor has to report
    // that through the port. The lists are compared afterwards, when the processor is gone.
    processor.reset();
    EXPECT_EQ(journal.Ran(), c.ran);
    // Requests that were still queued are told in queue order, hence {1, 2}.
    EXPECT_EQ(journal.abandoned, c.abandoned);
    EXPECT_LE(journal.mostAtOnce.load(), static_cast<int>(c.threads));
    if (c.portText.empty()) {
      EXPECT_FALSE(port->is_failed()) << port->get_error_text();
    } else {
      ASSERT_TRUE(port->is_failed());
      EXPECT_NE(port->get_error_text().find(c.portText), std::string::npos) << port->get_error_text();
      if (c.failing >= 0) {
        // The port's text has to hold the request's own message as well as the general one.
        EXPECT_NE(port->get_error_text().find("request 0 broke"), std::string::npos);
      }
    }
  }
}

TEST(AsyncRequestProcessor, RefusesRequestsOnceStopped) {
  journal_t journal;
  auto port = std::make_shared<synch::completion_port_t>();
  basic_async_request_processor_t processor(2, port);
  // Completing the port is enough to make AddRequest refuse; Stop hasn't been called yet.
  port->set_completed();
  const std::string text =
      testsupport::what_of([&] { processor.AddRequest(std::make_shared<request_t>(journal, 0, nullptr)); });
  EXPECT_NE(text.find("Asynchronous request processing is stopped."), std::string::npos) << text;
  processor.Stop();
  EXPECT_TRUE(journal.Ran().empty());
}

TEST(AsyncRequestProcessor, ManyRequestsOnManyThreadsAllRunOnce) {
  journal_t journal;
  auto port = std::make_shared<synch::completion_port_t>();
  {
    basic_async_request_processor_t processor(8, port);
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t) {
      adders.emplace_back([&, t] {
        // `i` stays below 250, so t * 1000 + i gives each request an id of its own, such as 2007
        // for t = 2 and i = 7.
        for (int i = 0; i < 250; ++i) processor.AddRequest(std::make_shared<request_t>(journal, t * 1000 + i, nullptr));
      });
    }
    for (auto& adder : adders) adder.join();
    // 4 adders with 250 requests each make 1000. Waiting for them before completion keeps any from
    // being abandoned in the queue.
    ASSERT_TRUE(WaitUntil([&] { return journal.Ran().size() == 1000u; }));
    EXPECT_LE(processor.GetThreadCount(), 8u);
    port->set_completed();
    processor.Stop();
  }
  auto ran = journal.Ran();
  std::sort(ran.begin(), ran.end());
  // Sorting puts equal ids side by side, so a request that ran twice shows up as a pair of
  // neighbours.
  EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end());
  EXPECT_LE(journal.mostAtOnce.load(), 8);
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
}

}  // namespace
