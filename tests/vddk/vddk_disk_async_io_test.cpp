// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_disk_async_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/term.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/vddk/vddk_disk_fixture.h"
#include "vddk/vddk_disk.h"

namespace disklib::vddk {
namespace {

using test::counting_task_t;
using test::LoadOptions;
using test::WaitFor;
using testsupport::first_msg_of;

constexpr char kDone[] = "VixDiskLib_AsyncDone";

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

vddk_async_task_ptr_t MakeTask(CVddkDiskAsyncIoCtx& ctx, const std::shared_ptr<CVddkAsyncIoEventPool>& pool,
                               std::uint64_t offset, const std::shared_ptr<io::disk::IAsyncIoTask>& caller) {
  return std::make_shared<CVddkDiskAsyncIoTask>(offset, 512, nullptr, caller, pool, ctx.GetWake(),
                                                CVddkDiskAsyncIoCtx::kTaskDone);
}

TEST(VddkAsyncIoCtx, FinishedTasksLeaveInQueueOrderAndTheStopComesAfterThem) {
  CVddkDiskAsyncIoCtx ctx;
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(2);
  std::vector<std::shared_ptr<counting_task_t>> callers;
  std::vector<vddk_async_task_ptr_t> tasks;
  for (std::uint64_t i = 0; i < 70; ++i) {
    callers.push_back(std::make_shared<counting_task_t>());
    tasks.push_back(MakeTask(ctx, pool, i * 512, callers.back()));
    ctx.AddTask(tasks.back());
  }
  EXPECT_EQ(CVddkDiskAsyncIoCtx().PopNextTask(false), nullptr);
  // More than one wait of the other build could watch: the last one still counts.
  tasks[69]->OnCompleted();
  tasks[3]->OnFailed(std::runtime_error("broken"));
  EXPECT_EQ(ctx.PopNextTask(true), tasks[3]);
  EXPECT_EQ(ctx.PopNextTask(true), tasks[69]);
  EXPECT_EQ(callers[69]->Completed(), 1);
  EXPECT_EQ(callers[3]->Failed(), 0);
  EXPECT_EQ(first_msg_of([&] { tasks[5]->GetError(); }), "VDDK async I/O task error is not initialized");
  tasks[5]->OnCompleted();
  ctx.Stop();
  EXPECT_EQ(ctx.PopNextTask(true), tasks[5]);
  EXPECT_THROW(ctx.PopNextTask(true), exc::term_exc_t);
  EXPECT_EQ(ctx.CountPending(), 67u);
}

TEST(VddkAsyncIoCtx, AFailedPortMakesEveryQueuedTaskGiveUp) {
  CVddkDiskAsyncIoCtx ctx;
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(2);
  auto caller = std::make_shared<counting_task_t>();
  vddk_async_task_ptr_t task = MakeTask(ctx, pool, 0, caller);
  ctx.AddTask(task);
  const auto port = ctx.RenewCompletionPort();
  port->set_failed(std::runtime_error("watchdog"));
  EXPECT_EQ(ctx.PopNextTask(true), task);
  EXPECT_STREQ(task->GetError()->what(), "Stopping unfinished task to escape async I/O loop.");
  EXPECT_EQ(task->GetFailureCount(), 1);
  // A late success of the abandoned read still reaches the caller, once.
  task->OnCompleted();
  task->OnCompleted();
  task.reset();
  EXPECT_EQ(caller->Completed(), 1);
  EXPECT_EQ(caller->Failed(), 0);
  // A later task listens to the next recovery's port, which has not failed.
  ctx.RenewCompletionPort();
  auto later = MakeTask(ctx, pool, 512, std::make_shared<counting_task_t>());
  ctx.AddTask(later);
  EXPECT_FALSE(later->IsDone());
}

TEST(VddkAsyncIoCtx, AContextDestroyedWithReadsQueuedWarnsOncePerRead) {
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(1);
  std::vector<std::shared_ptr<counting_task_t>> callers;
  log_capture_t capture;
  {
    CVddkDiskAsyncIoCtx ctx;
    for (std::uint64_t i = 0; i < 3; ++i) {
      callers.push_back(std::make_shared<counting_task_t>());
      ctx.AddTask(MakeTask(ctx, pool, 1024 * i, callers.back()));
    }
  }
  for (const char* offset : {"0", "1024", "2048"}) {
    EXPECT_EQ(CountOf(capture.text(), std::string("VDDK async I/O task was not finalized properly. Task offset: ") +
                                          offset + ", data length: 512"),
              1u);
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    EXPECT_EQ(callers[i]->Failed(), 1);
    EXPECT_EQ(callers[i]->Failure(), "VDDK async I/O task (offset: " + std::to_string(1024 * i) +
                                         ", length: 512) finalized unexpectedly");
  }
  EXPECT_EQ(pool->Size(), 1u);
}

class VddkDiskAsyncIoTest : public test::VddkDiskTestBase {
 protected:
  void SetUp() override {
    VddkDiskTestBase::SetUp();
    m_content = MakeDisk("vm.vmdk", 1 << 20);
  }
  std::unique_ptr<vddk_disk_t> OpenDisk() {
    auto disk = std::make_unique<vddk_disk_t>(PathSpec({"nbd"}, "vm.vmdk", true), true);
    EXPECT_TRUE(disk->IsAsyncIoEnabled());
    return disk;
  }
  // The start sector of the read whose completion was the n-th.
  std::string StartOfCompletion(std::size_t n) {
    const auto done = m_control->CallsOf(kDone);
    if (done.size() < n) return "";
    const std::string& text = done[n - 1].text;  // "VixDiskLib_AsyncDone VixDiskLib_ReadAsync <start> <count>"
    const std::size_t at = text.find("ReadAsync ") + 10;
    return text.substr(at, text.find(' ', at) - at);
  }
  bool Logged(const log_capture_t& capture, const std::string& text, int ms = 10000) {
    return WaitFor([&] { return capture.text().find(text) != std::string::npos; }, ms);
  }

  std::string m_content;
};

TEST_F(VddkDiskAsyncIoTest, ADiskStoppedWithNothingInFlightLeavesTheCycle) {
  log_capture_t capture;
  OpenDisk().reset();
  EXPECT_NE(capture.text().find("Entering into VDDK AIO dispatch cycle"), std::string::npos);
  EXPECT_NE(capture.text().find("Leaving VDDK AIO dispatch cycle"), std::string::npos) << capture.text();
}

TEST_F(VddkDiskAsyncIoTest, OneFailedReadAmongFourWaitsForTheOthersAndIsSubmittedAgainAlone) {
  for (const bool fails_again : {false, true}) {
    SCOPED_TRACE(fails_again);
    m_control->Reset(m_dir.path());
    log_capture_t capture;
    auto disk = OpenDisk();
    // All four are in flight before the first outcome: a recovery holds the
    // disk, and a reader would wait for it.
    m_control->Fail(kDone, 1, 1);
    for (int n = 1; n <= 4; ++n) m_control->HoldCall(kDone, n);
    if (fails_again) m_control->Fail(kDone, 5, 1);
    std::vector<std::shared_ptr<counting_task_t>> callers;
    std::vector<std::vector<char>> buffers(4, std::vector<char>(4096));
    for (int i = 0; i < 4; ++i) {
      callers.push_back(std::make_shared<counting_task_t>());
      disk->ReadAsync(i * 8192, 4096, buffers[i].data(), callers.back());
    }
    ASSERT_TRUE(m_control->WaitCallHeld(kDone, 1, 10000));
    m_control->ReleaseCall(kDone, 1);
    ASSERT_TRUE(Logged(capture, "VDDK AIO operation has failed, waiting  for pending I/O operations to complete before "
                                "reconnection"));
    for (int n = 2; n <= 4; ++n) ASSERT_TRUE(m_control->WaitCallHeld(kDone, n, 10000));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 1u);
    for (int n = 2; n <= 4; ++n) m_control->ReleaseCall(kDone, n);
    ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf(kDone).size() == 5; }));
    const auto submitted = m_control->CallsOf("VixDiskLib_ReadAsync");
    ASSERT_EQ(submitted.size(), 5u);
    EXPECT_EQ(submitted[4].text, "VixDiskLib_ReadAsync " + StartOfCompletion(1) + " 8");
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
    const int failed = std::stoi(StartOfCompletion(1)) / 16;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(callers[i]->WaitOutcome());
      const bool hears_failure = fails_again && i == failed;
      EXPECT_EQ(callers[i]->Completed(), hears_failure ? 0 : 1) << i;
      EXPECT_EQ(callers[i]->Failed(), hears_failure ? 1 : 0) << i;
      if (!hears_failure) {
        EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), m_content.begin() + i * 8192));
      }
    }
    if (fails_again) {
      EXPECT_NE(callers[failed]->Failure().find("VDDK async operation error: 1."), std::string::npos);
      std::vector<char> buffer(512);
      disk->Read(0, buffer.size(), buffer.data());
      EXPECT_EQ(buffer[7], m_content[7]);
    }
    EXPECT_EQ(capture.text().find("role: Watchdog (VDDK AIO watchdog)"), std::string::npos);
    disk.reset();
  }
}

TEST_F(VddkDiskAsyncIoTest, AHungReadIsGivenUpByTheWatchdogAndItsCallerHearsOnce) {
  LoadOptions({{"VddkAsyncTimeout", 150}});
  log_capture_t capture;
  auto disk = OpenDisk();
  m_control->HoldCall(kDone, 1);
  m_control->Fail("VixDiskLib_ReadAsync", 2, 1);
  auto hung = std::make_shared<counting_task_t>();
  auto failing = std::make_shared<counting_task_t>();
  std::vector<char> first(512), second(512);
  disk->ReadAsync(1024, 512, second.data(), hung);
  ASSERT_TRUE(m_control->WaitCallHeld(kDone, 1, 10000));
  disk->ReadAsync(0, 512, first.data(), failing);
  // Both are submitted again while the first submission of the hung one still hangs.
  ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf("VixDiskLib_ReadAsync").size() == 4; }));
  ASSERT_TRUE(hung->WaitOutcome());
  ASSERT_TRUE(failing->WaitOutcome());
  EXPECT_NE(capture.text().find("waiting 150 msec for pending I/O operations"), std::string::npos);
  EXPECT_NE(capture.text().find("role: Watchdog (VDDK AIO watchdog)"), std::string::npos);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
  m_control->ReleaseCall(kDone, 1);
  ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf(kDone).size() == 3; }));
  disk.reset();
  m_control->Reset(m_dir.path());
  EXPECT_EQ(hung->Completed(), 1);
  EXPECT_EQ(hung->Failed(), 0);
  EXPECT_EQ(failing->Completed(), 1);
  EXPECT_EQ(second[0], m_content[1024]);
  EXPECT_EQ(first[3], m_content[3]);
}

// Eight readers, failures injected at random completions: every caller hears exactly once.
TEST_F(VddkDiskAsyncIoTest, StressEveryCallerHearsExactlyOnce) {
  LoadOptions({{"VddkPreReadQueueDepth", 4}});
  auto disk = OpenDisk();
  std::mt19937 random(20261220);
  for (int n = 1; n <= 400; ++n) {
    if (random() % 10 == 0) m_control->Fail(kDone, n, 1);
  }
  constexpr int kThreads = 8;
  constexpr int kReads = 40;
  std::vector<std::vector<std::shared_ptr<counting_task_t>>> callers(kThreads);
  std::vector<std::vector<std::vector<char>>> buffers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    buffers[t].assign(kReads, std::vector<char>(1024));
    threads.emplace_back([&, t] {
      for (int r = 0; r < kReads; ++r) {
        callers[t].push_back(std::make_shared<counting_task_t>());
        disk->ReadAsync(((t * kReads + r) % 1024) * 1024, 1024, buffers[t][r].data(), callers[t].back());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int completed = 0, failed = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kReads; ++r) {
      ASSERT_TRUE(callers[t][r]->WaitOutcome(20000));
    }
  }
  disk.reset();
  m_control->Reset(m_dir.path());
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kReads; ++r) {
      const auto& caller = callers[t][r];
      EXPECT_EQ(caller->Completed() + caller->Failed(), 1);
      completed += caller->Completed();
      failed += caller->Failed();
      if (caller->Completed()) {
        const std::size_t at = ((t * kReads + r) % 1024) * 1024;
        EXPECT_TRUE(std::equal(buffers[t][r].begin(), buffers[t][r].end(), m_content.begin() + at));
      }
    }
  }
  EXPECT_EQ(completed + failed, kThreads * kReads);
  EXPECT_GT(completed, 0);
}

}  // namespace
}  // namespace disklib::vddk
