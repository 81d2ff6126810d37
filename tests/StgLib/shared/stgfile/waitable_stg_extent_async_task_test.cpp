// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/waitable_stg_extent_async_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace waitable_stg_extent_async_task_test {

using stglib::shared::CWaitableStgExtentAsyncTask;
using testing::HasSubstr;

// Either side may come first: if the reader completes before Wait is entered, the event is already
// set and Wait returns at once.
TEST(WaitableStgExtentAsyncTask, WaitReturnsOnceAnotherThreadCompletedTheRead) {
  const auto task = std::make_shared<CWaitableStgExtentAsyncTask>();
  std::thread reader([task] { task->OnCompleted(); });
  task->Wait();
  reader.join();
  // Used once, the event stays set.
  task->Wait();
}

TEST(WaitableStgExtentAsyncTask, WaitRethrowsTheStoredFailureWithItsClassAndTraceLine) {
  const auto task = std::make_shared<CWaitableStgExtentAsyncTask>();
  // The lambda copies the shared_ptr, so the thread holds the task by itself for as long as it
  // runs.
  std::thread reader([task] {
    // The original is gone when the requester wakes: a copy is what it sees.
    exc::runtime_exc_t failure("Asynchronous read operation failed", 995);
    task->OnFailed(failure);
  });
  reader.join();
  try {
    task->Wait();
    // FAIL only returns from the test and throws nothing, so the handler below sees only what Wait
    // throws. A failure rethrown as a base class would miss that handler and fail the test.
    FAIL() << "Wait returned";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 995);
    EXPECT_EQ(e.get_first_msg(), "Asynchronous read operation failed");
    EXPECT_THAT(e.what(), HasSubstr("--tr:Exception in CWaitableStgExtentAsyncTask::Wait"));
  }
}

TEST(WaitableStgExtentAsyncTask, AReadThatNeverEndsTimesOutNamingTheWait) {
  // Nobody ever completes this task, so the timeout given here is the only way out of Wait.
  CWaitableStgExtentAsyncTask task(20);
  const std::string text = testsupport::what_of([&] { task.Wait(); });
  EXPECT_EQ(text, "Event awaiting timeout\n--tr:Exception in CWaitableStgExtentAsyncTask::Wait");
}

}  // namespace waitable_stg_extent_async_task_test
