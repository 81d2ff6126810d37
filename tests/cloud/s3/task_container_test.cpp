// SPDX-License-Identifier: GPL-3.0-or-later
// The sub-task container's drain and the pruning of ended sub-tasks.
#include "cloud/s3/task_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/logging/log_capture.h"
#include "tests/support/time_bounds.h"

namespace {

using pplx_utils::RemoveDoneTasks;
using pplx_utils::STaskContainer;
using void_tasks_t = std::vector<pplx::task<void>>;

// The returned task has already ended and holds the exception, which is rethrown to whoever waits
// on the task or gets its result.
pplx::task<void> Failed(const std::string& text) { return pplx::task_from_exception<void>(std::runtime_error(text)); }

// The token is cancelled before the task is created, so the empty body is not run. Waiting here
// makes sure the task has really ended as cancelled before a caller sees it; the pruning cases
// depend on it counting as done at once.
pplx::task<void> Cancelled() {
  pplx::cancellation_token_source source;
  source.cancel();
  auto task = pplx::create_task([] {}, source.get_token());
  try {
    task.wait();
  } catch (...) {
  }
  return task;
}

// The number of times `text` appears in the captured log.
std::size_t Occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  // The search resumes one character after the start of the last match, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST(TaskContainerDrain, LogsEveryFailureInListOrderAndNothingForSuccessOrCancellation) {
  log_capture_t log;
  {
    // The drain runs when the container is destroyed, so each container here lives in its own
    // block, and the log is read after that block has closed.
    STaskContainer<void> quiet("Quiet", logging::channel_t("tst"));
    quiet.Tasks = {pplx::task_from_result(), Cancelled(), pplx::task_from_result()};
  }
  { STaskContainer<int> empty("Empty", logging::channel_t("tst")); }
  EXPECT_EQ(log.records(), 0u) << log.text();

  {
    STaskContainer<void> tasks("Fanout", logging::channel_t("tst"));
    // Three of these five entries must produce a warning: the two failures and the default
    // constructed task, whose wait() throws. The successful and the cancelled one stay silent.
    tasks.Tasks = {pplx::task_from_result(), Failed("first failure"), Cancelled(), pplx::task<void>(),
                   Failed("second failure")};
  }
  const std::string text = log.text();
  EXPECT_EQ(Occurrences(text, "Fanout sub pplx::task failed with exception"), 3u) << text;
  const auto first = text.find("first failure");
  const auto empty = text.find("wait() cannot be called on a default constructed task.");
  const auto second = text.find("second failure");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(empty, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  // Positions in the captured text stand for the order of logging, which must follow the order of
  // the list, not the kind of failure.
  EXPECT_LT(first, empty);
  EXPECT_LT(empty, second);
  // The failure's text is on the line after the warning's own.
  const auto line = text.rfind("Fanout sub pplx::task failed with exception", first);
  // Searching backwards from the failure's text finds the nearest warning before it, the one that
  // text belongs to.
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(text.substr(line, first - line).find('\n'), std::string::npos) << text;
}

TEST(TaskContainerDrain, ReleaseWaitsForTheLastRunningSubTask) {
  pplx::task_completion_event<void> first;
  pplx::task_completion_event<void> last;
  auto container = std::make_shared<STaskContainer<void>>("Waits", logging::channel_t("tst"));
  // A task built on a completion event stays unfinished until the event is set, so the test
  // decides when each sub-task ends.
  container->Tasks = {pplx::task<void>(first), pplx::task<void>(last)};
  std::atomic<bool> released{false};
  // Moving the pointer into the closure leaves the thread with the only reference. Its reset()
  // therefore destroys the container on that thread, and `released` turns true only after the
  // drain has returned.
  std::thread releaser([&, owned = std::move(container)]() mutable {
    owned.reset();
    released = true;
  });
  first.set();
  // A drain that stopped after the first sub-task would have time to set the flag during this
  // pause. The second task is still pending, so the flag must be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(released);
  last.set();
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (!released && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(released);
  releaser.join();
}

struct remove_case_t {
  const char* states;             // r running, d done, c cancelled, one letter per task
  std::vector<std::size_t> kept;  // positions in the original list, in the resulting order
};

TEST(RemoveDoneTasks, KeepsTheRunningTasksAndDropsTheEndedOnes) {
  // The expected orders fit a removal that fills an ended slot with the last task and then looks
  // at that slot again. For "drdr", task 3 moves to slot 0, task 1 stays, and task 2 is dropped
  // from the end, giving {3, 1}. In "dcd" the task moved in has ended as well, so it must not be
  // skipped.
  const remove_case_t cases[] = {
      {"", {}},        {"rr", {0, 1}},  {"rdr", {0, 2}}, {"dd", {}},  {"dcd", {}},      {"rdrd", {0, 2}},
      {"drr", {2, 1}}, {"rrd", {0, 1}}, {"d", {}},       {"dr", {1}}, {"drdr", {3, 1}}, {"rcrcr", {0, 4, 2}},
  };
  for (const remove_case_t& test : cases) {
    std::vector<pplx::task_completion_event<void>> running;
    void_tasks_t tasks;
    for (const char* state = test.states; *state != '\0'; ++state) {
      if (*state == 'r') {
        running.emplace_back();
        tasks.emplace_back(running.back());
      } else {
        tasks.push_back(*state == 'd' ? pplx::task_from_result() : Cancelled());
      }
    }
    // Copies of a pplx task share one underlying task and compare equal, so this list can later
    // tell which tasks survived and at which position.
    const void_tasks_t original = tasks;
    RemoveDoneTasks(tasks);
    void_tasks_t expected;
    for (std::size_t position : test.kept) expected.push_back(original[position]);
    EXPECT_TRUE(tasks == expected) << test.states;
    // Completes the tasks that were kept pending, so that none is left unfinished when the case
    // ends.
    for (auto& event : running) event.set();
  }
}

TEST(RemoveDoneTasks, FailedTaskIsThrownNothingIsErasedAndTheDrainLogsIt) {
  log_capture_t log;
  pplx::task_completion_event<void> running;
  {
    STaskContainer<void> container("Window", logging::channel_t("tst"));
    // The failed task stands last, behind one that could be erased. The size check below thus
    // shows that the throw leaves even the ended first task in the list.
    container.Tasks = {pplx::task_from_result(), pplx::task<void>(running), Failed("page delete failed")};
    try {
      RemoveDoneTasks(container.Tasks);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "page delete failed");
    }
    EXPECT_EQ(container.Tasks.size(), 3u);
    // Must happen before the block closes: the container's drain waits for this task and would
    // otherwise never return.
    running.set();
  }
  // The exception caught above did not use up the failure. The task stayed in the list, so the
  // drain still reports it, exactly once.
  EXPECT_EQ(Occurrences(log.text(), "Window sub pplx::task failed with exception"), 1u) << log.text();
  EXPECT_NE(log.text().find("page delete failed"), std::string::npos);

  // An empty task cannot be asked whether it is done, so the pruning throws pplx's own error
  // instead of treating the entry as ended.
  void_tasks_t withEmpty = {pplx::task<void>()};
  try {
    RemoveDoneTasks(withEmpty);
    ADD_FAILURE() << "no exception";
  } catch (const pplx::invalid_operation& error) {
    EXPECT_STREQ(error.what(), "is_done() cannot be called on a default constructed task.");
  }
}

TEST(WaitForAnySuccess, ReturnsOnTheFirstSuccessAndThrowsTheFirstFailureOnlyWhenNoneSucceeded) {
  pplx::task_completion_event<void> slow;
  pplx::task_completion_event<void> fast;
  // The failure is there from the start and the success arrives 50 ms later, so the wait has to
  // pass over the failure and go on.
  void_tasks_t window = {pplx::task<void>(slow), Failed("early failure"), pplx::task<void>(fast)};
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fast.set();
  });
  pplx_utils::WaitForAnySuccess(window);
  finisher.join();
  // The first task is still pending, which proves that the call returned on one success and did
  // not wait for the whole window.
  EXPECT_FALSE(window[0].is_done());
  slow.set();

  pplx::task_completion_event<void> late;
  // Nothing succeeds here. One failure exists at once and the other comes 50 ms later; the earlier
  // one must be thrown, and the cancelled task does not hide it.
  void_tasks_t failing = {Failed("first"), pplx::task<void>(late), Cancelled()};
  std::thread failer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    late.set_exception(std::runtime_error("second"));
  });
  try {
    pplx_utils::WaitForAnySuccess(failing);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  failer.join();

  // With cancelled tasks alone there is no failure to throw, so the call returns normally. An
  // empty list, by contrast, is an error.
  void_tasks_t cancelled = {Cancelled(), Cancelled()};
  pplx_utils::WaitForAnySuccess(cancelled);
  void_tasks_t none;
  EXPECT_THROW(pplx_utils::WaitForAnySuccess(none), pplx::invalid_operation);
}

// Many operations at once, each keeping a bounded window of sub-tasks that
// end at random, some failing; every failure is logged exactly once per drain.
TEST(TaskContainerStress, WindowsOfSubTasksEndEverywhereAndEveryFailureIsLogged) {
  log_capture_t log;
  constexpr int kOperations = 8;
  constexpr int kSubTasks = 200;
  constexpr std::size_t kWindow = 4;
  std::atomic<int> failures{0};
  std::atomic<int> windowThrows{0};
  std::vector<std::future<void>> operations;
  for (int operation = 0; operation < kOperations; ++operation) {
    operations.push_back(std::async(std::launch::async, [&, operation] {
      // Seeding with the operation's index repeats the same failures and delays in each run; only
      // the thread timing differs.
      std::mt19937 random(operation);
      auto container = std::make_shared<STaskContainer<void>>("Stress", logging::channel_t("tst"));
      for (int index = 0; index < kSubTasks; ++index) {
        // Pruning starts when four sub-tasks are held. The wait returns after a success, so at
        // least one can be removed and the next push brings the list back to four at most.
        if (container->Tasks.size() >= kWindow) {
          try {
            pplx_utils::WaitForAnySuccess(container->Tasks);
            RemoveDoneTasks(container->Tasks);
          } catch (const std::runtime_error&) {
            // A failed sub-task met in the window: start over with a new container.
            ++windowThrows;
            // Assigning the new container releases the old one, whose drain waits for its
            // remaining sub-tasks and logs their failures. The failed task is still in that list
            // because a throwing prune erases nothing.
            container = std::make_shared<STaskContainer<void>>("Stress", logging::channel_t("tst"));
          }
        }
        const bool fails = random() % 10 == 0;
        const int micros = static_cast<int>(random() % 500);
        // Counted when the task is created, not when it throws, so the total is final once the
        // operations have finished.
        if (fails) ++failures;
        container->Tasks.push_back(pplx::create_task([fails, micros] {
          std::this_thread::sleep_for(std::chrono::microseconds(micros));
          if (fails) throw std::runtime_error("sub-task failed");
        }));
      }
      // The continuation takes the task itself rather than its result, so it runs even if a
      // sub-task failed. Its capture keeps the container alive until then.
      auto all =
          pplx::when_all(container->Tasks.begin(), container->Tasks.end()).then([container](pplx::task<void>) {});
      // Gives up this thread's reference, leaving the last one to the continuation, so that the
      // drain happens wherever that is released.
      container.reset();
      all.wait();
    }));
  }
  for (auto& operation : operations)
    ASSERT_EQ(operation.wait_for(testsupport::seconds_bound(60)), std::future_status::ready);
  // The last container is released by a scheduler thread; wait for its lines.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (Occurrences(log.text(), "Stress sub pplx::task failed with exception") <
             static_cast<std::size_t>(failures.load()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above stops as soon as enough lines are there or time is up. Comparing for equality
  // afterwards also catches a failure that was logged twice.
  EXPECT_EQ(Occurrences(log.text(), "Stress sub pplx::task failed with exception"),
            static_cast<std::size_t>(failures.load()));
  // Guards against an empty test: with 1600 sub-tasks failing one time in ten, some failures must
  // have occurred.
  EXPECT_GT(failures.load(), 0);
}

}  // namespace
