// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/stop_evt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/stop_evt_collection.h"
#include "core/synch/thread_id.h"
#include "tests/support/waitable_probe.h"

namespace {

using ::testing::ElementsAre;

// A port that records each failure it is given, and may act on it.
class recording_port_t : public synch::completion_port_t {
 public:
  void set_failed(const std::exception& e) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_failures;
    }
    if (m_onFailure) m_onFailure();
    synch::completion_port_t::set_failed(e);
  }
  int failures() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_failures;
  }
  std::function<void()> m_onFailure;

 private:
  mutable std::mutex m_mutex;
  int m_failures = 0;
};

bool stop_tagged(const synch::i_completion_port& port) {
  const auto e = port.get_exception();
  return e && e->get_attrs().has_tag(synch::kStoppedOperationTag);
}

bool readable(const std::shared_ptr<synch::stop_waitable_event_t>& evt) { return testsupport::waitable_wakes(evt); }

// Registers a stop event for the calling thread for the length of a scope.
class thread_evt_scope_t {
 public:
  explicit thread_evt_scope_t(const std::shared_ptr<synch::CStopEvt>& evt) {
    synch::CStopEvtCollection::Instance()->Register(evt);
  }
  ~thread_evt_scope_t() { synch::CStopEvtCollection::Instance()->Remove(); }
};

TEST(StopEvt, SignalFailsSubscribersWithTaggedReasonAndSetsWaitable) {
  synch::CStopEvt evt("Job is being terminated.");
  EXPECT_FALSE(evt.IsSignalled());
  EXPECT_FALSE(readable(evt.GetWaitableEvent()));
  auto a = std::make_shared<synch::completion_port_t>();
  auto b = std::make_shared<synch::completion_port_t>();
  evt.Subscribe(a);
  evt.Subscribe(b);
  evt.Signal("Stop now.");
  EXPECT_TRUE(evt.IsSignalled());
  EXPECT_EQ(evt.GetReason(), "Stop now.");
  EXPECT_TRUE(evt.GetWaitableEvent()->IsSignaled());
  EXPECT_TRUE(readable(evt.GetWaitableEvent()));
  for (const auto& port : {a, b}) {
    EXPECT_TRUE(port->is_completed());
    EXPECT_EQ(port->get_error_text(), "Stop now.");
    EXPECT_TRUE(stop_tagged(*port));
  }
}

TEST(StopEvt, LateSubscriberIsFailedAtOnceWithoutTag) {
  synch::CStopEvt evt;
  EXPECT_EQ(evt.GetReason(), "Operation is terminated.");
  evt.Signal();
  auto port = std::make_shared<synch::completion_port_t>();
  evt.Subscribe(port);
  EXPECT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_error_text(), "Operation is terminated.");
  EXPECT_FALSE(stop_tagged(*port));
}

TEST(StopEvt, SubscriptionIsKeyedByPortAndUnsubscribeIsForgiving) {
  synch::CStopEvt evt("r");
  auto twice = std::make_shared<recording_port_t>();
  auto gone = std::make_shared<recording_port_t>();
  auto never = std::make_shared<recording_port_t>();
  evt.Subscribe(twice);
  evt.Subscribe(twice);
  evt.Subscribe(gone);
  evt.Unsubscribe(gone);
  evt.Unsubscribe(never);
  synch::CStopEvt::SubscribeIfAny(nullptr, never);
  synch::CStopEvt::UnsubscribeIfAny(nullptr, never);
  evt.Signal();
  EXPECT_EQ(twice->failures(), 1);
  EXPECT_EQ(gone->failures(), 0);
  EXPECT_EQ(never->failures(), 0);
}

TEST(StopEvt, SignalAgainFailsCurrentSubscribersWithNewReason) {
  synch::CStopEvt evt("first");
  auto port = std::make_shared<recording_port_t>();
  evt.Subscribe(port);
  evt.Signal();
  evt.Signal("second");
  EXPECT_EQ(port->failures(), 2);
  EXPECT_EQ(evt.GetReason(), "second");
  // The port reports the stop that ended its work first.
  EXPECT_EQ(port->get_error_text(), "first");
}

TEST(StopEvt, SubscribersAreFailedInAscendingAddressOrder) {
  synch::CStopEvt evt("r");
  std::vector<std::shared_ptr<recording_port_t>> ports;
  std::vector<const void*> order;
  for (int i = 0; i < 8; ++i) {
    ports.push_back(std::make_shared<recording_port_t>());
    const void* address = ports.back().get();
    ports.back()->m_onFailure = [&order, address] { order.push_back(address); };
  }
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) evt.Subscribe(*it);
  evt.Signal();
  ASSERT_EQ(order.size(), ports.size());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), std::less<const void*>()));
}

TEST(StopEvt, SubscriberMayUnsubscribeWhileBeingSignalled) {
  auto evt = std::make_shared<synch::CStopEvt>("r");
  auto port = std::make_shared<recording_port_t>();
  std::weak_ptr<recording_port_t> weak = port;
  port->m_onFailure = [evt, weak] { evt->Unsubscribe(weak.lock()); };
  evt->Subscribe(port);
  evt->Signal();
  EXPECT_EQ(port->failures(), 1);
  evt->Signal();
  EXPECT_EQ(port->failures(), 1);
}

TEST(StopEvtSubscription, ScopeBracketsTheSubscription) {
  auto evt = std::make_shared<synch::CStopEvt>("r");
  auto port = std::make_shared<recording_port_t>();
  { synch::CStopEvtSubscription scope(port, evt); }
  evt->Signal();
  EXPECT_EQ(port->failures(), 0);

  auto other = std::make_shared<synch::CStopEvt>("stop inside");
  auto inside = std::make_shared<recording_port_t>();
  {
    synch::CStopEvtSubscription scope(inside, other);
    other->Signal();
  }
  EXPECT_EQ(inside->failures(), 1);
  EXPECT_EQ(inside->get_error_text(), "stop inside");
}

TEST(StopEvtSubscription, SignalledEventStopsConstructionAndLeavesNoSubscription) {
  auto evt = std::make_shared<synch::CStopEvt>("Already stopped.");
  evt->Signal();
  auto port = std::make_shared<recording_port_t>();
  try {
    synch::CStopEvtSubscription scope(port, evt);
    FAIL() << "construction went through";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Already stopped.");
  }
  EXPECT_EQ(port->failures(), 1);
  evt->Signal();
  EXPECT_EQ(port->failures(), 1) << "the failed scope left its port subscribed";
  EXPECT_EQ(port.use_count(), 1);
}

TEST(StopEvtSubscription, ThreadWithoutEventOnlyChecksThePort) {
  ASSERT_EQ(synch::CStopEvtCollection::Instance()->GetThreadStopEvt(), nullptr);
  auto open = std::make_shared<synch::completion_port_t>();
  EXPECT_NO_THROW(synch::CStopEvtSubscription scope(open));
  auto failed = std::make_shared<synch::completion_port_t>();
  failed->set_failed(exc::runtime_exc_t("earlier failure"));
  EXPECT_THROW(synch::CStopEvtSubscription scope(failed), exc::runtime_exc_t);
}

TEST(StopEvtSubscription, DefaultsToTheThreadsOwnEvent) {
  auto evt = std::make_shared<synch::CStopEvt>("thread stop");
  thread_evt_scope_t registered(evt);
  auto port = std::make_shared<synch::completion_port_t>();
  synch::CStopEvtSubscription scope(port);
  evt->Signal();
  EXPECT_EQ(port->get_error_text(), "thread stop");
}

TEST(StopEvtCollection, ThreadsInheritTheCreatorsEventWhileTheyRun) {
  auto collection = synch::CStopEvtCollection::Instance();
  EXPECT_EQ(collection, synch::CStopEvtCollection::Instance());
  collection->Remove();  // nothing to remove: no effect
  const std::uint64_t bare = synch::get_current_thread_id();
  std::shared_ptr<synch::CStopEvt> seen = std::make_shared<synch::CStopEvt>();
  std::thread([&] {
    CStopEvtThreadRegistration registration(bare);
    seen = synch::CStopEvtCollection::Instance()->GetThreadStopEvt();
  }).join();
  EXPECT_EQ(seen, nullptr) << "a creator without an entry gives none";

  auto evt = std::make_shared<synch::CStopEvt>("creator stop");
  thread_evt_scope_t registered(evt);
  const std::uint64_t creator = synch::get_current_thread_id();
  std::uint64_t childId = 0;
  std::shared_ptr<synch::CStopEvt> grandchildSaw;
  std::thread([&] {
    CStopEvtThreadRegistration registration(creator);
    seen = synch::CStopEvtCollection::Instance()->GetThreadStopEvt();
    childId = synch::get_current_thread_id();
    std::thread([&] {
      CStopEvtThreadRegistration inner(childId);
      grandchildSaw = synch::CStopEvtCollection::Instance()->GetThreadStopEvt();
    }).join();
  }).join();
  EXPECT_EQ(seen, evt);
  EXPECT_EQ(grandchildSaw, evt);
  EXPECT_EQ(collection->GetThreadStopEvt(), evt) << "the creator keeps its own entry";
  // The ended thread's entry is gone: a thread inheriting from its id gets nothing.
  std::thread([&] {
    CStopEvtThreadRegistration registration(childId);
    seen = synch::CStopEvtCollection::Instance()->GetThreadStopEvt();
  }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST(StopEvtsCompletionPort, FollowsTheThreadsEvent) {
  auto evt = std::make_shared<synch::CStopEvt>("thread stop");
  thread_evt_scope_t registered(evt);
  std::weak_ptr<synch::completion_port_t> weak;
  {
    synch::CStopEvtsCompletionPort stops;
    weak = stops.GetPort();
    EXPECT_FALSE(stops.GetPort()->is_completed());
    evt->Signal();
    EXPECT_TRUE(stops.GetPort()->is_completed());
    EXPECT_THROW(stops.GetPort()->throw_if_failed(), exc::runtime_exc_t);
    EXPECT_EQ(stops.GetPort()->get_error_text(), "thread stop");
  }
  EXPECT_TRUE(weak.expired()) << "no event keeps the port after the holder is gone";
}

// The process-wide events cannot be reset: tests that signal them run in a
// child process. The child checks in order and names the first check that
// failed on its standard error, which the failed death test shows.
class child_checks_t {
 public:
  void check(bool ok, const char* what) {
    if (!ok && m_failed.empty()) m_failed = what;
  }
  const std::string& failed() const { return m_failed; }

 private:
  std::string m_failed;
};

void expect_in_child(const std::function<void(child_checks_t&)>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        child_checks_t checks;
        body(checks);
        if (!checks.failed().empty()) std::fprintf(stderr, "first failed check: %s\n", checks.failed().c_str());
        std::exit(checks.failed().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Made before main, so destroyed after every function-local static, the
// process's stop events among them: a port held here is released as one held
// by a late thread of a library's pool is while the process exits.
std::unique_ptr<synch::CStopEvtsCompletionPort> g_portReleasedAfterTheStopEvents;

TEST(StopEvtsCompletionPortDeathTest, APortReleasedAfterTheProcessStopEventsAreGoneLeavesTheExitClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_portReleasedAfterTheStopEvents = std::make_unique<synch::CStopEvtsCompletionPort>();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessStopEvts, JobTerminationFailsEveryKindOfSubscriber) {
  expect_in_child([](child_checks_t& checks) {
    auto before = std::make_shared<synch::completion_port_t>();
    {
      CAllStopEvtsSubscription all(before);
      synch::get_job_termination_stop_evt()->Signal();
      checks.check(before->get_error_text() == "Job is being terminated.", "a subscribed port gets the job's text");
      checks.check(stop_tagged(*before), "a subscribed port's failure is tagged as a stop");
    }
    checks.check(synch::get_job_termination_stop_evt()->GetWaitableEvent()->IsSignaled(),
                 "the job event's waitable event is signalled");
    checks.check(!synch::get_app_shutdown_stop_evt()->IsSignalled(), "the shutdown event stays unsignalled");
    synch::CStopEvtsCompletionPort stops;
    checks.check(stops.GetPort()->is_completed() && stops.GetPort()->is_failed(),
                 "a port made after the signal is failed at once");
    checks.check(stops.GetPort()->get_error_text() == "Job is being terminated.",
                 "a port made after the signal gets the job's text");
    auto after = std::make_shared<synch::completion_port_t>();
    std::string refused;
    try {
      CAllStopEvtsSubscription all(after);
    } catch (const exc::runtime_exc_t& e) {
      refused = e.what();
    }
    checks.check(refused == "Job is being terminated.", "subscribing after the signal throws the job's text");
    checks.check(after.use_count() == 1, "the failed subscription left nothing subscribed");
  });
}

TEST(ProcessStopEvts, AppShutdownReachesTheWholePortsOfLongLoops) {
  expect_in_child([](child_checks_t& checks) {
    synch::CStopEvtsCompletionPort stops;
    checks.check(!stops.GetPort()->is_completed(), "a port starts uncompleted");
    synch::get_app_shutdown_stop_evt()->Signal();
    checks.check(stops.GetPort()->get_error_text() == "Application is shutting down.",
                 "the port gets the shutdown text");
    checks.check(!synch::get_job_termination_stop_evt()->IsSignalled(), "the job event stays unsignalled");
  });
}

// Workers subscribe and unsubscribe ports while another thread signals:
// every port still subscribed when all is done must have been failed, by
// Signal or, for late ones, by Subscribe.
TEST(StopEvt, StressSubscribersRaceTheSignal) {
  constexpr int kThreads = 16;
  constexpr int kPorts = 300;
  synch::CStopEvt evt("stress stop");
  std::vector<std::vector<std::shared_ptr<synch::completion_port_t>>> kept(kThreads);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < kPorts; ++i) {
        auto port = std::make_shared<synch::completion_port_t>();
        evt.Subscribe(port);
        (void)evt.IsSignalled();
        if (i % 2 == 0)
          evt.Unsubscribe(port);
        else
          kept[t].push_back(port);
      }
    });
  }
  while (started.load() < kThreads / 2) std::this_thread::yield();
  evt.Signal();
  for (auto& thread : threads) thread.join();
  for (const auto& ports : kept) {
    for (const auto& port : ports) {
      ASSERT_TRUE(port->is_failed());
      EXPECT_EQ(port->get_first_error_msg(), "stress stop");
    }
  }
  EXPECT_TRUE(evt.GetWaitableEvent()->IsSignaled());
}

// Threads start and end with registrations while others register and look
// their own events up: each thread only ever sees its own entry.
TEST(StopEvtCollection, StressRegistrationsStayPerThread) {
  constexpr int kThreads = 16;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto own = std::make_shared<synch::CStopEvt>();
      synch::CStopEvtCollection::Instance()->Register(own);
      const std::uint64_t self = synch::get_current_thread_id();
      for (int i = 0; i < 20; ++i) {
        std::shared_ptr<synch::CStopEvt> childSaw;
        std::thread([&] {
          CStopEvtThreadRegistration registration(self);
          childSaw = synch::CStopEvtCollection::Instance()->GetThreadStopEvt();
          synch::CStopEvtsCompletionPort stops;
          if (stops.GetPort()->is_completed()) ++wrong;
        }).join();
        if (childSaw != own) ++wrong;
        if (synch::CStopEvtCollection::Instance()->GetThreadStopEvt() != own) ++wrong;
      }
      synch::CStopEvtCollection::Instance()->Remove();
      if (synch::CStopEvtCollection::Instance()->GetThreadStopEvt() != nullptr) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
