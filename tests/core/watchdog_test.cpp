// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/watchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/synch/thread_id.h"
#include "core/util/format.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using synch::watchdog::CExceptionWatchdog;
using synch::watchdog::CWatchdogThread;
using testing::ElementsAre;
using testsupport::seconds_bound;
using testsupport::what_of;

// 9 May 2024 07:04:09 as the local clock shows it.
constexpr std::int64_t kWatchdogLocalStart = 1715238249;
// Must stay in step with the number above: 19852 whole days plus 25449 seconds, which is 07:04:09
// with no zone shift. Day and month carry no leading zero.
const char kWatchdogStartText[] = "9/5/2024 07:04:09";

// Clocks the test moves by hand; counts the readings of the monotonic one,
// which every check of an operation takes.
class watchdog_test_clock_t : public synch::watchdog::watchdog_clock_i {
 public:
  // The count rises under the same lock that WaitReadings holds while it tests its target, so a
  // reading can't slip by unnoticed between the test and the sleep.
  std::chrono::steady_clock::time_point Monotonic() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_readings;
    m_read.notify_all();
    return m_monotonic;
  }
  util::CDateTime LocalNow() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return util::CDateTime(m_local);
  }
  // The two clocks take separate steps, so a test can move the wall clock by an hour while only a
  // second of monotonic time passes.
  void Advance(std::chrono::seconds monotonic, std::int64_t localSeconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_monotonic += monotonic;
    m_local += localSeconds;
  }
  // Waits until `more` further readings have been taken.
  bool WaitReadings(int more) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The target counts from this call: with 7 readings taken and `more` at 3 it is 10. Readings
    // made before an Advance therefore don't satisfy a wait that follows it.
    const std::uint64_t target = m_readings + more;
    return m_read.wait_for(lock, seconds_bound(10), [&] { return m_readings >= target; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_read;
  // The starting point is arbitrary, as a time limit depends on the difference between two
  // readings.
  std::chrono::steady_clock::time_point m_monotonic{};
  std::int64_t m_local = kWatchdogLocalStart;
  std::uint64_t m_readings = 0;
};

// Stands in for ending the process: counts the calls.
class termination_seam_t {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive every
  // watchdog that was given it.
  std::function<void()> Seam() {
    return [this] {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_calls;
      m_called.notify_all();
    };
  }
  bool WaitCalled() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Tests a count and not just the notification, so a call made before the wait began is seen at
    // once. The bound turns a missing call into a failed test instead of a hang.
    return m_called.wait_for(lock, seconds_bound(10), [&] { return m_calls > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_called;
  int m_calls = 0;
};

// Gives each test a fresh log capture, clock and termination counter. The tests hold the watchdog
// in a local variable, so their reference goes before these members are destroyed.
class Watchdog : public testing::Test {
 protected:
  std::shared_ptr<CWatchdogThread> Create() {
    synch::watchdog::watchdog_settings_t settings;
    // Checks every few milliseconds of real time, so the tests soon see the effect of a moved
    // clock.
    settings.checkIntervalMs = 5;
    settings.clock = m_clock;
    settings.terminate = m_termination.Seam();
    return CWatchdogThread::Create(settings);
  }
  // Builds the text expected for an operation in the log. It holds for operations added by the
  // calling thread while the local clock still shows its starting value.
  std::string Described(const std::string& name, int limit) const {
    return util::str_format("%1 (Started: '%2'. Timeout (sec): '%3'. Thread: '%4')", name, kWatchdogStartText,
                            util::to_str(limit), util::to_str(synch::get_current_thread_id()));
  }
  // The records of the capture without the thread registrations.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = m_log.lines();
    // The search text leaves out the first letter, so it matches the word with a capital or a
    // small r, and also with a prefix in front.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.find("egistered: ") != std::string::npos; }),
                lines.end());
    return lines;
  }

  test::core_log_capture_t m_log;
  std::shared_ptr<watchdog_test_clock_t> m_clock = std::make_shared<watchdog_test_clock_t>();
  termination_seam_t m_termination;
};

TEST_F(Watchdog, IdentifiersOnlyGrowAndRemovingTwiceDoesNothing) {
  const auto watchdog = Create();
  EXPECT_EQ(watchdog->AddOperation("first", 60), 1);
  EXPECT_EQ(watchdog->AddOperation("second", 60), 2);
  watchdog->RemoveOperation(2);
  // Number 2 is free again by now, but a removed number is not given out a second time.
  EXPECT_EQ(watchdog->AddOperation("third", 60), 3);
  watchdog->RemoveOperation(3);
  watchdog->RemoveOperation(3);
  // 99 was never given out; removing it must be as harmless as removing 3 twice.
  watchdog->RemoveOperation(99);
  {
    const synch::watchdog::watched_operation_guard_t guard(watchdog, "guarded", 60);
    // The guard draws from the same numbering as AddOperation, so it gets 4 and the next operation
    // gets 5.
    EXPECT_EQ(guard.GetId(), 4);
  }
  EXPECT_EQ(watchdog->AddOperation("fifth", 60), 5);
  EXPECT_EQ(m_termination.Calls(), 0);
}

TEST_F(Watchdog, AnExpiredOperationIsLoggedWithAllOthersAndEndsTheProcess) {
  {
    const auto watchdog = Create();
    watchdog->AddOperation("long call", 3600);
    // A limit of 0 has expired at the first check although the test clock stands still: an elapsed
    // time equal to the limit is enough. The long call is added first, so it's already there to be
    // listed.
    watchdog->AddOperation("stuck call", 0);
    // The block around this ends the watchdog before the log is read; the last two lines expected
    // below are written during that stop.
    ASSERT_TRUE(m_termination.WaitCalled());
  }
  const std::vector<std::string> lines = Lines();
  // A terminate that returns (only this seam does) leaves the watchdog checking: the first round is the one.
  ASSERT_GE(lines.size(), 6u);
  // Later rounds may add further reports, so only the first six lines are compared in full, and
  // the stop lines are looked for at the end.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              ElementsAre("Starting watchdog thread.",
                          "ERR |Timeout ('0' sec) is expired for operation: " + Described("stuck call", 0),
                          "All watching operations:", Described("long call", 3600), Described("stuck call", 0),
                          "ERR |Terminating process"));
  EXPECT_EQ(lines[lines.size() - 2], "Stopping watchdog thread");
  EXPECT_EQ(lines.back(), "Finishing watchdog thread.");
}

// The watched call outlives a step of the wall clock: a daylight-saving
// change moves local time an hour while the call runs for a second.
TEST_F(Watchdog, AStepOfTheWallClockDoesNotExpireAnOperation) {
  const auto watchdog = Create();
  watchdog->AddOperation("call", 60);
  ASSERT_TRUE(m_clock->WaitReadings(2));
  // By the wall clock 3600 seconds have passed, far over the limit of 60; by the monotonic clock
  // it's 1.
  m_clock->Advance(std::chrono::seconds(1), 3600);
  ASSERT_TRUE(m_clock->WaitReadings(3));
  // Now local time lies an hour before the start, so an elapsed time taken from it would be
  // negative.
  m_clock->Advance(std::chrono::seconds(0), -7200);
  // Three readings after the step leave time for a check that saw the new values to reach its
  // decision before the calls are counted.
  ASSERT_TRUE(m_clock->WaitReadings(3));
  EXPECT_EQ(m_termination.Calls(), 0);
  // Its own limit still ends it.
  m_clock->Advance(std::chrono::seconds(59), 0);
  // 1 + 59 seconds reach the limit of 60 exactly, which again counts as expired.
  EXPECT_TRUE(m_termination.WaitCalled());
}

// Hears a watchdog's exceptions; the test waits for them.
class watchdog_target_t : public synch::watchdog::IExceptionWatchdogTarget {
 public:
  // Adds to both lists under one lock, so equal positions belong to the same delivery. An error
  // that isn't a runtime_exc_t gets the code -1.
  void OnWatchdogException(const std::string& text, const exc::exc_base_t& error) override {
    std::lock_guard<std::mutex> guard(m_lock);
    texts.push_back(text + " | " + error.what());
    const auto* runtime = dynamic_cast<const exc::runtime_exc_t*>(&error);
    codes.push_back(runtime != nullptr ? runtime->get_code() : -1);
    m_heard.notify_all();
  }
  bool WaitHeard(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_heard.wait_for(lock, seconds_bound(10), [&] { return texts.size() >= count; });
  }
  std::size_t Heard() {
    std::lock_guard<std::mutex> guard(m_lock);
    return texts.size();
  }

  // The time-out test reads both lists without the lock, after it has heard both deliveries and
  // stopped the watchdog.
  std::vector<std::string> texts;
  std::vector<std::int32_t> codes;

 private:
  std::mutex m_lock;
  std::condition_variable m_heard;
};

TEST(ExceptionWatchdog, AnArmedWatchdogRefusesASecondStartAndATimelyStopSilencesIt) {
  const auto target = std::make_shared<watchdog_target_t>();
  CExceptionWatchdog watchdog(target, "VDDK AIO watchdog", testsupport::bound_ms(60));
  const exc::runtime_exc_t pending("Reconnecting.", 7);
  watchdog.Start(pending);
  // The refusal must leave the first start armed, and the Stop below has to end that one.
  EXPECT_EQ(what_of([&] { watchdog.Start(pending); }), "Watchdog is already active.");
  watchdog.Stop();
  // Stopping a watchdog that isn't armed must do nothing.
  watchdog.Stop();
  // Armed again after a stop, and stopped again in time.
  watchdog.Start(pending);
  watchdog.Stop();
  EXPECT_EQ(target->Heard(), 0u);
}

TEST(ExceptionWatchdog, ATimeOutDeliversTheExceptionOnceAndTheWatchdogArmsAgain) {
  const auto target = std::make_shared<watchdog_target_t>();
  CExceptionWatchdog watchdog(target, "VDDK AIO watchdog", 1);
  watchdog.Start(exc::runtime_exc_t("Reconnecting.", 7));
  ASSERT_TRUE(target->WaitHeard(1));
  // Follows directly on the first delivery and would throw if the watchdog still counted as
  // active. It therefore has to be disarmed before it calls the target.
  watchdog.Start(exc::runtime_exc_t("Second.", 8));
  ASSERT_TRUE(target->WaitHeard(2));
  watchdog.Stop();
  EXPECT_THAT(target->texts, ElementsAre("An exception was triggered by watchdog thread. | Reconnecting.",
                                         "An exception was triggered by watchdog thread. | Second."));
  EXPECT_THAT(target->codes, ElementsAre(7, 8));
}

// Start, Stop and time-outs race from several threads; every delivery
// belongs to a start that was let through, and no start is lost.
TEST(ExceptionWatchdog, StartsAndStopsFromSeveralThreads) {
  const auto target = std::make_shared<watchdog_target_t>();
  auto watchdog = std::make_unique<CExceptionWatchdog>(target, "stress", 1);
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          // The code is the thread's number, but the target's codes aren't compared here; what
          // counts is whether Start returns or throws.
          watchdog->Start(exc::runtime_exc_t("armed", t));
          ++started;
        } catch (const exc::runtime_exc_t& e) {
          EXPECT_STREQ(e.what(), "Watchdog is already active.");
          ++refused;
        }
        // Each thread stops on every third pass at an offset of its own, thread 3 sharing that of
        // thread 0. A Stop may end a start made by another thread.
        if (i % 3 == t % 3) watchdog->Stop();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Destroying the watchdog before counting ends its work, so no delivery can arrive after the
  // comparison.
  watchdog.reset();
  // 4 threads make 200 attempts each, and every attempt has to end as started or refused.
  EXPECT_EQ(started + refused, 800);
  EXPECT_GT(started, 0);
  // An upper bound, since a start that was stopped in time delivers nothing.
  EXPECT_LE(target->Heard(), static_cast<std::size_t>(started.load()));
}

}  // namespace
