// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/completion_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/util/singleton_manager.h"
#include "tests/support/system_exc.h"

namespace {

using ::testing::ElementsAre;

// Records "label:state" for each notification, in order.
class recording_sink_t : public synch::trigger_sink_t {
 public:
  recording_sink_t(std::string label, std::shared_ptr<std::vector<std::string>> log)
      : m_label(std::move(label)), m_log(std::move(log)) {}
  void notify(bool state) override { m_log->push_back(m_label + (state ? ":1" : ":0")); }

 private:
  std::string m_label;
  std::shared_ptr<std::vector<std::string>> m_log;
};

class counting_sink_t : public synch::trigger_sink_t {
 public:
  void notify(bool state) override {
    // Consecutive notifications must differ: sinks hear only changes.
    if (m_seen > 0 && state == m_last) ++m_repeats;
    m_last = state;
    ++m_seen;
  }
  int m_seen = 0;
  int m_repeats = 0;
  bool m_last = false;
};

class throwing_sink_t : public synch::trigger_sink_t {
 public:
  void notify(bool state) override {
    if (state) throw std::runtime_error("sink refused");
  }
};

TEST(Trigger, SubscribeTellsCurrentStateAndSinksHearOnlyChanges) {
  auto log = std::make_shared<std::vector<std::string>>();
  synch::trigger_t off(false);
  synch::trigger_t on(true);
  off.subscribe(std::make_shared<recording_sink_t>("a", log));
  on.subscribe(std::make_shared<recording_sink_t>("b", log));
  EXPECT_THAT(*log, ElementsAre("a:0", "b:1"));
  off.subscribe(std::make_shared<recording_sink_t>("c", log));
  off.set_state(true);
  off.set_state(true);
  off.set_state(false);
  on.set_state(true);
  EXPECT_THAT(*log, ElementsAre("a:0", "b:1", "c:0", "a:1", "c:1", "a:0", "c:0"));
  EXPECT_FALSE(off.get_state());
  EXPECT_TRUE(on.get_state());
}

TEST(CompletionPort, OpenPortAnswersQuietly) {
  synch::completion_port_t port;
  EXPECT_FALSE(port.is_completed());
  EXPECT_FALSE(port.is_failed());
  EXPECT_EQ(port.get_exception(), nullptr);
  EXPECT_EQ(port.get_error_text(), "");
  EXPECT_EQ(port.get_first_error_msg(), "");
  EXPECT_NO_THROW(port.throw_if_failed());
  port.set_completed();
  EXPECT_TRUE(port.is_completed());
  EXPECT_FALSE(port.is_failed());
  EXPECT_NO_THROW(port.throw_if_failed());
}

TEST(CompletionPort, FailureWakesCompletedSinksBeforeFailedSinksOnce) {
  auto log = std::make_shared<std::vector<std::string>>();
  synch::completion_port_t port;
  port.subscribe_failed(std::make_shared<recording_sink_t>("failed", log));
  port.subscribe_completed(std::make_shared<recording_sink_t>("completed", log));
  port.set_failed(exc::runtime_exc_t("first"));
  port.set_failed(exc::runtime_exc_t("second"));
  port.set_completed();
  EXPECT_THAT(*log, ElementsAre("failed:0", "completed:0", "completed:1", "failed:1"));
  EXPECT_TRUE(port.is_failed());
  EXPECT_TRUE(port.is_completed());
  EXPECT_EQ(port.get_first_error_msg(), "first");
}

// The first failure is the cause; later ones (a stop, a termination, a
// follow-on error of another stage) must not hide it from the waiter.
TEST(CompletionPort, LaterFailuresKeepTheFirstOne) {
  struct case_t {
    const char* name;
    std::function<void(synch::completion_port_t&)> first;
    std::function<void(synch::completion_port_t&)> later;
    const char* text;
  };
  const std::vector<case_t> cases = {
      {"plain then plain", [](auto& p) { p.set_failed(exc::runtime_exc_t("Read error.")); },
       [](auto& p) { p.set_failed(exc::runtime_exc_t("Operation was stopped.")); }, "Read error."},
      {"plain then with text", [](auto& p) { p.set_failed(std::runtime_error("Read error.")); },
       [](auto& p) { p.set_failed_with_msg("Thread [t](1) failed.", exc::runtime_exc_t("later")); }, "Read error."},
      {"with text then plain",
       [](auto& p) { p.set_failed_with_msg("Thread [t](1) failed.", exc::runtime_exc_t("Read error.")); },
       [](auto& p) { p.set_failed(testsupport::system_exc_t("errno %1", "x", 5)); },
       "Read error.\n--tr:Thread [t](1) failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    synch::completion_port_t port;
    c.first(port);
    const auto stored = port.get_exception();
    c.later(port);
    port.set_completed();
    EXPECT_EQ(port.get_exception(), stored);
    EXPECT_EQ(port.get_error_text(), c.text);
    EXPECT_EQ(port.get_first_error_msg(), "Read error.");
    EXPECT_THROW(port.throw_if_failed(), exc::runtime_exc_t);
  }
}

TEST(CompletionPort, FailureAfterCompletionIsKept) {
  synch::completion_port_t port;
  port.set_completed();
  port.set_failed(std::runtime_error("late"));
  EXPECT_TRUE(port.is_failed());
  EXPECT_EQ(port.get_error_text(), "late");
}

TEST(CompletionPort, ProgramExceptionKeepsLinesAttributesAndCode) {
  synch::completion_port_t port;
  exc::runtime_exc_t original("Disk is full.", 28);
  original.add_msg("Failed to write block [%1].", "7");
  original.add_trace_msg("At writer.");
  original.get_attrs().set_property("path", "/x");
  original.add_tag(4, "");
  port.set_failed(original);
  original.add_msg("changed after the copy");

  EXPECT_EQ(port.get_first_error_msg(), "Disk is full.");
  EXPECT_EQ(port.get_error_text(), "Disk is full.\nFailed to write block [7].\n--tr:At writer.");
  try {
    port.throw_if_failed();
    FAIL() << "nothing thrown";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 28);
    EXPECT_STREQ(e.what(), "Disk is full.\nFailed to write block [7].\n--tr:At writer.");
    EXPECT_EQ(e.get_attrs().get_properties().at("path"), "/x");
    EXPECT_TRUE(e.get_attrs().has_tag(4));
  }
}

TEST(CompletionPort, ForeignExceptionBecomesRuntimeExcWithItsText) {
  synch::completion_port_t port;
  port.set_failed(std::out_of_range("index 9 out of range"));
  EXPECT_THROW(
      {
        try {
          port.throw_if_failed();
        } catch (const exc::runtime_exc_t& e) {
          EXPECT_STREQ(e.what(), "index 9 out of range");
          throw;
        }
      },
      exc::runtime_exc_t);
}

TEST(CompletionPort, FailedWithMessageAddsTraceLineAfterOwnLines) {
  synch::completion_port_t port;
  port.set_failed_with_msg("Thread [reader](42) failed.", exc::runtime_exc_t("Read error."));
  EXPECT_EQ(port.get_error_text(), "Read error.\n--tr:Thread [reader](42) failed.");
  EXPECT_EQ(port.get_first_error_msg(), "Read error.");
  const auto stored = port.get_exception();
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->get_lines().size(), 2u);
  EXPECT_TRUE(stored->get_lines()[1].trace);
}

TEST(CompletionPort, ThrowIfFailedLeavesStoredCopyUntouched) {
  synch::completion_port_t port;
  port.set_failed(exc::runtime_exc_t("base"));
  for (int i = 0; i < 2; ++i) {
    try {
      port.throw_if_failed();
    } catch (exc::runtime_exc_t& e) {
      e.add_msg("caller line");
    }
  }
  EXPECT_EQ(port.get_error_text(), "base");
}

TEST(CompletionPort, ThrowingSinkReachesCallerAndReleasesLocks) {
  synch::completion_port_t port;
  port.subscribe_completed(std::make_shared<throwing_sink_t>());
  EXPECT_THROW(port.set_completed(), std::runtime_error);
  // The port's and trigger's mutexes were released on the way out.
  EXPECT_TRUE(port.is_completed());
  EXPECT_NO_THROW(port.throw_if_failed());
}

// What the waiting thread catches, by the type it was stored with.
template <class E>
void expect_rethrown_as(const std::function<void(synch::completion_port_t&)>& fail,
                        const std::function<void(const E&)>& check) {
  auto port = std::make_shared<synch::completion_port_t>();
  auto condition = std::make_shared<std::condition_variable>();
  std::mutex mutex;
  synch::subscribe_condvar_to_port(condition, port, true);
  std::thread worker([&] { fail(*port); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Bounded waits: the port changes outside this mutex.
    for (int i = 0; i < 1000 && !port->is_completed(); ++i) condition->wait_for(lock, std::chrono::milliseconds(10));
  }
  worker.join();
  ASSERT_TRUE(port->is_failed());
  try {
    port->throw_if_failed();
    FAIL() << "nothing thrown";
  } catch (const E& e) {
    check(e);
  } catch (const std::exception& e) {
    FAIL() << "wrong type: " << typeid(e).name() << " " << e.what();
  }
}

TEST(CompletionPort, FailureFromAnotherThreadIsRethrownWithItsOwnType) {
  expect_rethrown_as<exc::runtime_exc_t>(
      [](synch::completion_port_t& p) { p.set_failed(exc::runtime_exc_t("Bad block.", 5)); },
      [](const exc::runtime_exc_t& e) {
        EXPECT_EQ(e.get_code(), 5);
        EXPECT_STREQ(e.what(), "Bad block.");
      });
  expect_rethrown_as<testsupport::system_exc_t>(
      [](synch::completion_port_t& p) {
        p.set_failed(testsupport::system_exc_t("POSIX: Failed to open file [%1].", "/a", 2));
      },
      [](const testsupport::system_exc_t& e) {
        EXPECT_EQ(testsupport::system_code(e), 2);
        // The system's text first, then the context (and a trace line of the code on Windows).
        ASSERT_GE(e.get_lines().size(), 2u);
        EXPECT_EQ(e.get_lines()[1].text, "POSIX: Failed to open file [/a].");
      });
  expect_rethrown_as<util::CSingletonIsNotInitializedExc>(
      [](synch::completion_port_t& p) { p.set_failed(util::CSingletonIsNotInitializedExc("Singleton gone.")); },
      [](const util::CSingletonIsNotInitializedExc& e) { EXPECT_STREQ(e.what(), "Singleton gone."); });
  expect_rethrown_as<exc::runtime_exc_t>(
      [](synch::completion_port_t& p) {
        try {
          throw std::logic_error("plain failure");
        } catch (const std::exception& e) {
          p.set_failed_with_msg("Thread [t](1) failed.", e);
        }
      },
      [](const exc::runtime_exc_t& e) { EXPECT_STREQ(e.what(), "plain failure\n--tr:Thread [t](1) failed."); });
}

// Many threads flip one trigger: every sink must see strictly alternating
// states, and sinks that subscribe meanwhile must see the state at once.
TEST(Trigger, StressConcurrentFlipsNotifyOnlyChanges) {
  constexpr int kThreads = 16;
  constexpr int kFlips = 2000;
  synch::trigger_t trigger(false);
  auto first = std::make_shared<counting_sink_t>();
  trigger.subscribe(first);
  std::vector<std::shared_ptr<counting_sink_t>> late(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFlips; ++i) {
        trigger.set_state((i + t) % 2 == 0);
        if (i == kFlips / 2) {
          late[t] = std::make_shared<counting_sink_t>();
          trigger.subscribe(late[t]);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(first->m_repeats, 0);
  EXPECT_EQ(first->m_last, trigger.get_state());
  for (const auto& sink : late) {
    EXPECT_EQ(sink->m_repeats, 0);
    EXPECT_GE(sink->m_seen, 1);
    EXPECT_EQ(sink->m_last, trigger.get_state());
  }
}

// Many producers end their own ports; one consumer watches all of them on
// one condition variable and collects each failure with its type.
TEST(CompletionPort, StressOneConsumerWatchesManyPorts) {
  constexpr int kPorts = 64;
  auto condition = std::make_shared<std::condition_variable>();
  std::mutex mutex;
  std::vector<std::shared_ptr<synch::completion_port_t>> ports;
  for (int i = 0; i < kPorts; ++i) {
    ports.push_back(std::make_shared<synch::completion_port_t>());
    synch::subscribe_condvar_to_port(condition, ports.back(), i % 2 == 0);
  }
  std::vector<std::thread> producers;
  for (int i = 0; i < kPorts; ++i) {
    producers.emplace_back([&, i] {
      if (i % 3 == 0)
        ports[i]->set_completed();
      else if (i % 3 == 1)
        ports[i]->set_failed(exc::runtime_exc_t("failed %1", util::to_str(i)));
      else
        ports[i]->set_failed(testsupport::system_exc_t("errno %1", util::to_str(i), 5));
    });
  }
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (done < kPorts && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      done = 0;
      for (const auto& port : ports) done += port->is_completed() ? 1 : 0;
      if (done < kPorts) condition->wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  for (auto& producer : producers) producer.join();
  ASSERT_EQ(done, kPorts);
  for (int i = 0; i < kPorts; ++i) {
    if (i % 3 == 0) {
      EXPECT_FALSE(ports[i]->is_failed());
    } else if (i % 3 == 1) {
      EXPECT_THROW(ports[i]->throw_if_failed(), exc::runtime_exc_t);
      EXPECT_EQ(ports[i]->get_first_error_msg(), "failed " + util::to_str(i));
    } else {
      EXPECT_THROW(ports[i]->throw_if_failed(), testsupport::system_exc_t);
    }
  }
}

// Many threads fail, complete, query and rethrow one port at once.
TEST(CompletionPort, StressConcurrentFailuresOnOnePort) {
  constexpr int kThreads = 16;
  synch::completion_port_t port;
  auto completed = std::make_shared<counting_sink_t>();
  auto failed = std::make_shared<counting_sink_t>();
  port.subscribe_completed(completed);
  port.subscribe_failed(failed);
  std::atomic<int> thrown{0};
  std::atomic<int> replaced{0};
  std::mutex firstMutex;
  std::shared_ptr<exc::exc_base_t> first;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (auto seen = port.get_exception()) {
          std::lock_guard<std::mutex> guard(firstMutex);
          if (!first) first = seen;
          if (seen != first) ++replaced;
        }
        if (t % 4 == 0)
          port.set_completed();
        else if (t % 4 == 1)
          port.set_failed(exc::runtime_exc_t("thread %1", util::to_str(t)));
        else if (t % 4 == 2)
          port.set_failed_with_msg("extra", std::runtime_error("plain"));
        try {
          port.throw_if_failed();
        } catch (const exc::runtime_exc_t& e) {
          if (std::string(e.what()).empty()) ADD_FAILURE();
          ++thrown;
        }
        (void)port.get_error_text();
        (void)port.get_first_error_msg();
        (void)port.get_exception();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(port.is_failed());
  EXPECT_GT(thrown.load(), 0);
  EXPECT_EQ(replaced.load(), 0) << "a later failure replaced the first one";
  EXPECT_EQ(completed->m_seen, 2);  // false at subscription, true once
  EXPECT_EQ(failed->m_seen, 2);
}

}  // namespace
