// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/stop_evt.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using stgtest::count_of;

// Polls until the condition holds; the waits below are on other threads.
template <class F>
bool eventually(F&& condition) {
  // Sleeps up to 5000 times for at least a millisecond, so a condition that stays false costs five
  // seconds or more.
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A last look, for a condition that came true during the final sleep.
  return condition();
}

TEST(StgSizeQuotaCtxTest, DisabledQuotaChargesNothing) {
  CStgSizeQuotaCtx quota;
  // A charge of 2^40 bytes without any grant returns at once, and the available amount stays 0
  // instead of wrapping below it.
  quota.Consume(1ull << 40);
  EXPECT_EQ(quota.GetAvailable(), 0u);
}

TEST(StgSizeQuotaCtxTest, GrantedBytesAreChargedWithoutWaiting) {
  CStgSizeQuotaCtx quota;
  quota.Enable();
  quota.IncreaseQuota(100);
  quota.Consume(60);
  EXPECT_EQ(quota.GetAvailable(), 40u);
  quota.Consume(40);
  EXPECT_EQ(quota.GetAvailable(), 0u);
}

TEST(StgSizeQuotaCtxTest, AWriterTakesWhatIsThereAndWaitsForTheRest) {
  log_capture_t log;
  CStgSizeQuotaCtx quota;
  quota.Enable();
  quota.IncreaseQuota(100);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Takes the 100 bytes at hand and waits for 50. The grant of 30 leaves it 20 short, and the
    // grant of 50 covers those and leaves 30 over.
    quota.Consume(150);
    done = true;
  });
  ASSERT_TRUE(eventually([&] {
    return count_of(log.text(),
                    "Storage size quota exceeded. Waiting for quota increase. Wait timeout: [3600] seconds.") == 1;
  }));
  // The writer must have drained the quota before the next grant, or the log line expected below
  // would show a current quota larger than 30.
  ASSERT_TRUE(eventually([&] { return quota.GetAvailable() == 0; }));
  quota.IncreaseQuota(30);
  EXPECT_EQ(count_of(log.text(), "Storage quota increased. Additional size: [30]. Current quota: [30]."), 1u);
  // Taken at once, and still short of 20.
  ASSERT_TRUE(eventually([&] { return quota.GetAvailable() == 0; }));
  EXPECT_FALSE(done);
  quota.IncreaseQuota(50);
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(quota.GetAvailable(), 30u);
}

TEST(StgSizeQuotaCtxTest, WaitEndsWithTheTimeoutText) {
  CStgSizeQuotaCtx quota(std::chrono::milliseconds(200));
  quota.Enable();
  quota.IncreaseQuota(5);
  const auto start = std::chrono::steady_clock::now();
  // Five of the six bytes are there and are taken at once; the wait is for the one that is
  // missing.
  EXPECT_EQ(testsupport::first_msg_of([&] { quota.Consume(6); }),
            "Failed to obtain storage quota. Waiting has timed out.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // What was taken during the wait stays charged.
  EXPECT_EQ(quota.GetAvailable(), 0u);
}

TEST(StgSizeQuotaCtxTest, QuotaIsLoggedOnlyWhenItChanged) {
  log_capture_t log;
  CStgSizeQuotaCtx quota;
  // The value is returned even when no line is logged. A fresh quota of 0 counts as unchanged.
  EXPECT_EQ(quota.LogQuota(), 0u);
  quota.IncreaseQuota(7);
  EXPECT_EQ(quota.LogQuota(), 7u);
  EXPECT_EQ(quota.LogQuota(), 7u);
  EXPECT_EQ(count_of(log.text(), "Current storage quota: [7]"), 1u);
  // Together with the count above, this rules out a line with another value, such as one for the
  // initial 0.
  EXPECT_EQ(count_of(log.text(), "Current storage quota:"), 1u);
}

TEST(StgSizeQuotaCtxTest, AGrantBelowThePendingRequestRefusesTheQuota) {
  CStgSizeQuotaCtx quota;
  quota.Enable();
  const auto console = std::make_shared<stgtest::recording_console_t>();
  quota.SetRequester(console, false);
  // Written by the writer thread and read here only after the join, so it needs no lock.
  std::string failure;
  std::thread writer([&] { failure = testsupport::first_msg_of([&] { quota.Consume(100 << 20); }); });
  // The line on the console is the writer's request for more quota. The grant has to come after
  // it, since it is measured against a pending request, here of 104857600 bytes.
  ASSERT_TRUE(eventually([&] { return !console->lines().empty(); }));
  quota.IncreaseQuota(10);
  writer.join();
  EXPECT_EQ(failure, "Repository quota exceeded");
  // The refusal outlasts the request that caused it: even one byte is turned down while 10 are
  // available.
  EXPECT_EQ(testsupport::first_msg_of([&] { quota.Consume(1); }), "Repository quota exceeded");
  // The grant was added all the same.
  EXPECT_EQ(quota.GetAvailable(), 10u);
  quota.ResetRequester();
}

TEST(StgSizeQuotaCtxDeathTest, ShutdownStopsEveryCharge) {
  // In this style the child process runs the test binary anew instead of going on from a bare
  // fork, which suits a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop event is shared by the whole process, so it is signalled in a child, where it cannot
  // end the waits of other tests. The child reports through its exit code: 0 only if the waiting
  // quota, the disabled one and one created after the stop all fail with the shutdown text.
  EXPECT_EXIT(
      {
        CStgSizeQuotaCtx disabled;
        CStgSizeQuotaCtx waiting;
        waiting.Enable();
        std::string woken;
        std::thread writer([&] { woken = testsupport::first_msg_of([&] { waiting.Consume(1); }); });
        // Before or during the wait, the stop reaches the writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        synch::get_app_shutdown_stop_evt()->Signal();
        writer.join();
        const std::string charged = testsupport::first_msg_of([&] { disabled.Consume(1); });
        CStgSizeQuotaCtx later;
        const std::string created = testsupport::first_msg_of([&] { later.Consume(1); });
        const std::string expected = "Application is shutting down.";
        std::exit(woken == expected && charged == expected && created == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Signals the shutdown from inside the writer's own request for quota: after the writer's first
// look at the stop, before it sleeps.
class stopping_console_t : public stgtest::recording_console_t {
 public:
  // Runs on the writer's own thread, so the stop is already signalled when control returns to the
  // charge.
  void WriteLine(const std::string& text) override {
    recording_console_t::WriteLine(text);
    synch::get_app_shutdown_stop_evt()->Signal();
  }
};

TEST(StgSizeQuotaCtxDeathTest, AStopJustBeforeTheWaitEndsItAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the wait missed a stop signalled before it began, it would last the full five seconds and
  // end with the timeout text. The three-second bound and the comparison of the text would each
  // show that.
  EXPECT_EXIT(
      {
        CStgSizeQuotaCtx quota(std::chrono::seconds(5));
        quota.Enable();
        quota.SetRequester(std::make_shared<stopping_console_t>(), false);
        const auto start = std::chrono::steady_clock::now();
        const std::string woken = testsupport::first_msg_of([&] { quota.Consume(1); });
        const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
        quota.ResetRequester();
        std::exit(woken == "Application is shutting down." && atOnce ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StgSizeQuotaCtxStressTest, WritersChargeExactlyWhatWasGranted) {
  CStgSizeQuotaCtx quota;
  quota.Enable();
  constexpr int kWriters = 6;
  constexpr int kCharges = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kCharges; ++i) quota.Consume(3);
    });
  }
  std::thread granter([&] {
    // Grants 6 * 500 * 3 = 9000 bytes, exactly what the writers charge, so each writer can finish
    // in whatever order the threads run. The extra 11 must be left over; another number would mean
    // a charge or grant was lost or counted twice.
    for (int i = 0; i < kWriters * kCharges; ++i) quota.IncreaseQuota(3);
    quota.IncreaseQuota(11);
  });
  for (auto& writer : writers) writer.join();
  granter.join();
  EXPECT_EQ(quota.GetAvailable(), 11u);
}

}  // namespace
}  // namespace stglib::shared
