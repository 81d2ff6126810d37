// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"
#include "io/disk/async_io_task.h"
#include "logging/cout_multiplexor.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace stg_size_tracked_file_test {

using stgtest::count_of;
using stgtest::memory_stg_file_t;

// Checks two wrappers around a storage file that follow its size. The quoted file charges growth
// to a quota before it writes; the tracked file passes its size to a notifier, which reports
// changes to a console from another thread at most once per period. An in-memory file stands
// underneath and can be told to fail its writes. Since reports arrive later, the tests poll for
// them and sleep past a period to show that none follows.
template <class F>
bool eventually(F&& condition, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// The wait is cut to 50 milliseconds, so a charge that cannot be met fails quickly.
std::shared_ptr<CStgSizeQuotaCtx> enabled_quota(std::uint64_t bytes) {
  auto quota = std::make_shared<CStgSizeQuotaCtx>(std::chrono::milliseconds(50));
  quota->Enable();
  quota->IncreaseQuota(bytes);
  return quota;
}

TEST(StgSizeQuotedFileTest, ChargesOnlyTheGrowthOfTheFile) {
  log_capture_t log;
  const auto file = std::make_shared<memory_stg_file_t>(std::string(4096, 'a'));
  const auto quota = enabled_quota(1000);
  CStgSizeQuotedFile quoted(file, quota);
  EXPECT_EQ(count_of(log.text(), "Creating size-quoted storage file. Current file size: [4096]."), 1u);

  // Starts at the current end and grows the file by 904 bytes, which leaves 96 of the 1000.
  quoted.Write(4096, std::string(904, 'b').data(), 904);
  EXPECT_EQ(quota->GetAvailable(), 96u);
  EXPECT_EQ(quoted.GetFileSize(), 5000u);
  // This write and the next end at 1 and 4100, inside the 5000 bytes already there, so neither is
  // charged.
  quoted.Write(0, "x", 1);
  quoted.WriteZeroes(4000, 100);
  EXPECT_EQ(quota->GetAvailable(), 96u);
  // Ends at 5010, so only 10 of the 20 bytes are growth and the quota falls from 96 to 86.
  quoted.DuplicateExtent(4990, nullptr, 0, 20);
  EXPECT_EQ(quota->GetAvailable(), 86u);
  EXPECT_EQ(quoted.GetFileSize(), 5010u);
}

TEST(StgSizeQuotedFileTest, ARefusedChargeWritesNothingAFailedWriteKeepsTheCharge) {
  const auto file = std::make_shared<memory_stg_file_t>(std::string(100, 'a'));
  const auto quota = enabled_quota(10);
  CStgSizeQuotedFile quoted(file, quota);
  // One byte more than the quota holds. The charge comes before the write, so the file and the
  // reported size stay at 100.
  EXPECT_EQ(testsupport::first_msg_of([&] { quoted.Write(100, std::string(11, 'b').data(), 11); }),
            "Failed to obtain storage quota. Waiting has timed out.");
  EXPECT_EQ(file->bytes.size(), 100u);
  EXPECT_EQ(quoted.GetFileSize(), 100u);

  quota->IncreaseQuota(100);
  file->failWrites = true;
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { quoted.Write(100, "abc", 3); }), "<foreign> write failed");
  // The size moved on with the charge, ahead of the write, and is not taken back when the write
  // fails.
  EXPECT_EQ(quoted.GetFileSize(), 103u);
}

TEST(StgSizeQuotedFileTest, TruncateAndQueriesGoToTheFile) {
  const auto file = std::make_shared<memory_stg_file_t>(std::string(100, 'a'), "/data/q.ksf");
  CStgSizeQuotedFile quoted(file, std::make_shared<CStgSizeQuotaCtx>());
  quoted.Truncate(0);
  EXPECT_TRUE(file->bytes.empty());
  // The truncation reached the file, but the wrapper goes on reporting the size it had.
  EXPECT_EQ(quoted.GetFileSize(), 100u);
  quoted.Sync();
  EXPECT_EQ(file->flushes, 1);
  EXPECT_EQ(quoted.GetPathText(), "/data/q.ksf");
  EXPECT_EQ(quoted.GetStgExtentPath().ToString(), "HostFS:///data/q.ksf");
  EXPECT_EQ(quoted.GetStgVersion(), 5u);
  EXPECT_TRUE(quoted.IsMetaVerificationDisabled());
  EXPECT_FALSE(quoted.AllowsFreeBlockReuse());
  EXPECT_TRUE(quoted.IsWholeBankWriteRequired());
  EXPECT_FALSE(quoted.IsBlockCloningAvailable());
  EXPECT_TRUE(quoted.AllowsSplitWrites());
}

// Counts what a read task hears.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  int completed = 0;
  int failed = 0;
};

// Mended in the memory file: an asynchronous read never completed its task,
// and a range whose end passes 2^64 wrapped past the bounds check.
TEST(StgSizeQuotedFileTest, ReadsGoToTheFileWithinItsBounds) {
  const auto file = std::make_shared<memory_stg_file_t>("0123456789");
  CStgSizeQuotedFile quoted(file, std::make_shared<CStgSizeQuotaCtx>());
  struct case_t {
    std::uint64_t offset;
    std::uint64_t size;
    const char* expected;  // nullptr: refused
  };
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // A read is allowed if it ends at or before 10, so an empty read at 10 passes while one at 11
  // does not. In the last two cases offset plus size wraps to 2 (2^64 - 2 + 4), which a check on
  // the plain sum would let through.
  for (const case_t c : {case_t{0, 10, "0123456789"}, case_t{7, 3, "789"}, case_t{10, 0, ""}, case_t{8, 3, nullptr},
                         case_t{11, 0, nullptr}, case_t{kMax - 1, 4, nullptr}, case_t{4, kMax - 1, nullptr}}) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size) + (async ? " async" : " sync"));
      char buffer[16];
      // The filler shows that a refused read left the buffer untouched.
      std::memset(buffer, '-', sizeof(buffer));
      const auto task = std::make_shared<counting_task_t>();
      const auto read = [&] {
        if (async)
          quoted.ReadAsync(c.offset, buffer, c.size, task);
        else
          quoted.Read(c.offset, buffer, c.size);
      };
      if (c.expected == nullptr) {
        EXPECT_THROW(read(), std::exception);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '-'));
        // A read refused on the caller's thread is thrown, not reported to the task.
        EXPECT_EQ(task->completed + task->failed, 0);
      } else {
        read();
        EXPECT_EQ(std::string(buffer, c.size), c.expected);
        // The memory file completes the read within the call, so the count can be checked without
        // waiting.
        EXPECT_EQ(task->completed, async ? 1 : 0);
        EXPECT_EQ(task->failed, 0);
      }
    }
  }
}

class StgResizeNotifierTest : public testing::Test {
 protected:
  // The console is created by its member initializer, which has run before this body registers it.
  StgResizeNotifierTest() : multiplexor(std::make_shared<io::CCoutMultiplexor>()) { multiplexor->Register(console); }
  std::shared_ptr<stgtest::recording_console_t> console = std::make_shared<stgtest::recording_console_t>();
  std::shared_ptr<io::CCoutMultiplexor> multiplexor;
};

TEST_F(StgResizeNotifierTest, TrackedGrowthIsReportedOnceWithTheLatestSize) {
  const auto file = std::make_shared<memory_stg_file_t>(std::string(50, 'a'));
  {
    // Lives in an inner scope, so the notifier is gone before the lines are counted and a report
    // sent while it shuts down would be counted too.
    const auto notifier = std::make_shared<CStgResizeNotifier>(3, 1, multiplexor);
    CStgSizeTrackedFile tracked(file, notifier);
    tracked.Write(50, "abc", 3);
    // Ends at 110, which becomes the new size; the source offset of 5000 plays no part in it. The
    // write at 0 below leaves the size alone.
    tracked.DuplicateExtent(100, nullptr, 5000, 10);
    tracked.Write(0, "z", 1);
    ASSERT_TRUE(eventually([&] { return !console->lines().empty(); }));
    // Longer than the one-second period, which gives an unwanted second report time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  ASSERT_EQ(console->lines().size(), 1u);
  // The size comes first, then the number given to the notifier as its first argument.
  EXPECT_EQ(console->lines()[0], "--asyncNtf:--stg_size:110:3");
}

TEST_F(StgResizeNotifierTest, AnUnchangedSizeIsNeverSent) {
  {
    const auto notifier = std::make_shared<CStgResizeNotifier>(0, 1, multiplexor);
    CStgSizeTrackedFile tracked(std::make_shared<memory_stg_file_t>(std::string(50, 'a')), notifier);
    tracked.Write(0, "abc", 3);
    // Truncates to the size the file already has, so there is still nothing new to report.
    tracked.Truncate(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  EXPECT_TRUE(console->lines().empty());
}

TEST_F(StgResizeNotifierTest, ShrinkingIsReported) {
  {
    const auto notifier = std::make_shared<CStgResizeNotifier>(7, 1, multiplexor);
    CStgSizeTrackedFile tracked(std::make_shared<memory_stg_file_t>(std::string(50, 'a')), notifier);
    // Unlike the quoted file, the tracked one follows a truncation, down to 20 here.
    tracked.Truncate(20);
    ASSERT_TRUE(eventually([&] { return !console->lines().empty(); }));
  }
  EXPECT_EQ(console->lines(), std::vector<std::string>{"--asyncNtf:--stg_size:20:7"});
}

TEST_F(StgResizeNotifierTest, ANonPositivePeriodReportsOncePerSecondInsteadOfSpinning) {
  // Used directly, without a file, to test the period alone.
  const auto notifier = std::make_shared<CStgResizeNotifier>(1, 0, multiplexor);
  notifier->SetSize(7340032);
  ASSERT_TRUE(eventually([&] { return !console->lines().empty(); }, 3000));
  EXPECT_EQ(console->lines()[0], "--asyncNtf:--stg_size:7340032:1");
  const auto start = std::chrono::steady_clock::now();
  notifier->SetSize(1);
  ASSERT_TRUE(eventually([&] { return console->lines().size() == 2; }, 3000));
  // The second report should come about a second after the first. Half of that is demanded, which
  // tolerates late polling but not a reporter that runs without a pause.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(StgSizeTrackedFileTest, FailuresPassBeforeAnyTracking) {
  const auto file = std::make_shared<memory_stg_file_t>(std::string(50, 'a'));
  file->failWrites = true;
  // The long period and a multiplexor without a console keep reports out of this test.
  const auto notifier = std::make_shared<CStgResizeNotifier>(0, 3600, std::make_shared<io::CCoutMultiplexor>());
  CStgSizeTrackedFile tracked(file, notifier);
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { tracked.Write(50, "abc", 3); }), "<foreign> write failed");
  file->failWrites = false;
  tracked.Write(50, "abc", 3);
  // The failed write raised no error in the wrapper's own state: the same write repeated succeeds
  // and gives 50 + 3.
  EXPECT_EQ(tracked.GetFileSize(), 53u);
  EXPECT_FALSE(tracked.IsBlockCloningAvailable());
  EXPECT_TRUE(tracked.IsWholeBankWriteRequired());
  EXPECT_TRUE(tracked.AllowsSplitWrites());
}

TEST(StgResizeNotifierStressTest, WritersAndTheReporterShareTheSize) {
  const auto multiplexor = std::make_shared<io::CCoutMultiplexor>();
  const auto console = std::make_shared<stgtest::recording_console_t>();
  multiplexor->Register(console);
  {
    const auto notifier = std::make_shared<CStgResizeNotifier>(9, 1, multiplexor);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        // The four threads overwrite one another's sizes with no order between them, so which of
        // these values get reported is left open.
        for (int i = 0; i < 20000; ++i) notifier->SetSize(static_cast<std::uint64_t>(t * 100000 + i));
      });
    }
    for (auto& writer : writers) writer.join();
    // Set after the joins, so no writer can replace it and the reporter has to end on 42.
    notifier->SetSize(42);
    ASSERT_TRUE(eventually([&] {
      // Takes the list once, so both conditions below look at the same lines while the reporter
      // may still add more.
      const auto lines = console->lines();
      return !lines.empty() && lines.back() == "--asyncNtf:--stg_size:42:9";
    }));
  }
}

}  // namespace stg_size_tracked_file_test
}  // namespace stglib::shared
