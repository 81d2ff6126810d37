// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/waitable_async_io_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/platform_exceptions.h"
#include "tests/support/exception_text.h"
#include "tests/support/system_exc.h"
#include "tests/support/time_bounds.h"

namespace {

// The outcome is stored before anyone waits, so each Wait must find it already there. Three calls
// in a row show that a completion is kept rather than used up by the first Wait, and the time
// bound catches a Wait that sleeps until its time-out before it looks.
TEST(WaitableAsyncIoTask, ACompletedReadReturnsAtOnceEveryTime) {
  const auto task = io::disk::CWaitableAsyncIoTask::Create();
  task->OnCompleted();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) task->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(1));
}

TEST(WaitableAsyncIoTask, AFailedReadRethrowsItsExceptionsClassAndText) {
  {
    const auto task = io::disk::CWaitableAsyncIoTask::Create();
    {
      // This exception lives only in the inner scope, so the rethrow in Wait depends on something
      // the task itself holds. The "8" fills [%1], which is why the second line is expected to
      // read "sector [8]", and 23 is expected back as the system code.
      testsupport::system_exc_t failure("Failed to read sector [%1].", "8", 23);
      task->OnFailed(failure);
    }  // the worker's own exception is gone by the time the requester looks
    try {
      task->Wait();
      ADD_FAILURE();
    } catch (const testsupport::system_exc_t& e) {
      EXPECT_EQ(testsupport::system_code(e), 23);
      EXPECT_EQ(e.get_lines()[1].text, "Failed to read sector [8].");
    }
  }
  const auto task = io::disk::CWaitableAsyncIoTask::Create();
  // An exception from outside the exc classes is expected to reach the requester as
  // exc::runtime_exc_t with its text unchanged.
  task->OnFailed(std::runtime_error("device gone"));
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { task->Wait(); }), "device gone");
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { task->Wait(); }), "device gone") << "every time";
}

TEST(WaitableAsyncIoTask, AReadThatNeverEndsIsATimeOutNotACompletion) {
  // The same 30 builds the expected exception below, so the text must carry the time-out given
  // here.
  io::disk::CWaitableAsyncIoTask task(30);
  EXPECT_EQ(testsupport::what_of<exc::CTimeIsOutExc>([&] { task.Wait(); }), exc::CTimeIsOutExc(30).what());
}

// Reads end on worker threads while their requesters wait: every requester
// sees its own outcome, none hangs.
TEST(WaitableAsyncIoTask, StressWorkersCompleteAndFailWhileRequestersWait) {
  constexpr int kTasks = 200;
  std::vector<std::shared_ptr<io::disk::CWaitableAsyncIoTask>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(io::disk::CWaitableAsyncIoTask::Create());
  std::atomic<int> wrong{0};
  std::vector<std::thread> requesters;
  for (int r = 0; r < 4; ++r) {
    requesters.emplace_back([&, r] {
      // Requester r takes tasks r, r + 4, r + 8 and so on, while the workers go from the top down.
      // Requester 0 therefore starts on task 0, which worker 3 reaches last on its way from 196,
      // so real waiting is likely.
      for (int i = r; i < kTasks; i += 4) {
        try {
          tasks[i]->Wait();
          // Multiples of 3 are the failed reads, so a normal return for one of them is a wrong
          // outcome.
          if (i % 3 == 0) ++wrong;
        } catch (const exc::runtime_exc_t& e) {
          if (i % 3 != 0 || e.what() != "read " + std::to_string(i) + " failed") ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = kTasks - 1 - w; i >= 0; i -= 4) {
        if (i % 3 == 0)
          tasks[i]->OnFailed(exc::runtime_exc_t("read " + std::to_string(i) + " failed"));
        else
          tasks[i]->OnCompleted();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (auto& requester : requesters) requester.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
