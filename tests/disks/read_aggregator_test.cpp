// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/async/read_aggregator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using disklib::async::CReadAggregator;
using disklib::async::CReadSubTask;
using testing::HasSubstr;

// The caller's task: records what it hears, from any thread.
class parent_task_t : public io::disk::IAsyncIoTask {
 public:
  // The event is recorded before the throw, so a call that throws still counts as heard: both rows
  // with a throwing caller expect "2 Completed".
  void OnCompleted() override {
    Record("Completed");
    if (throwOnCompleted) throw exc::runtime_exc_t("The caller could not take the data.");
  }
  void OnFailed(const std::exception& error) override {
    Record(std::string("Failed: ") + error.what());
    // Only the address is kept, to compare identities while the exception is alive. It must not be
    // dereferenced after the call that delivered it.
    lastFailure = &error;
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }

  bool throwOnCompleted = false;
  const std::exception* lastFailure = nullptr;
  // Set by the script before each step, so every event says when it came.
  std::atomic<int> step{-1};

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(std::to_string(step.load()) + " " + event);
  }

  std::mutex m_lock;
  std::vector<std::string> m_events;
};

// Steps: "add", "finish", "failsub <text>" (the submitter fails), "done N", "fail N <text>",
// "drop" (the submitter and every sub-task let go). A step that throws records "throws: <text>".
struct script_case_t {
  const char* name;
  std::vector<std::string> steps;
  // Makes the caller's OnCompleted throw after it has recorded the event.
  bool parentThrows;
  std::vector<std::string> heard;  // "<step index> <event>"
  std::vector<std::string> logged;
  std::vector<std::string> thrown;  // "<step index> throws: <first message>"
};

// Returns what the steps threw; what the caller heard stays in `parent`. Steps run on one thread,
// so a row's order of events is exact.
std::vector<std::string> run_script(const script_case_t& c, parent_task_t& parent) {
  std::vector<std::string> thrown;
  // Optional, so that "drop" can destroy the aggregator in the middle of a script.
  std::optional<CReadAggregator> aggregator;
  // The deleter does nothing because the test owns the parent on its stack; the parent must
  // outlive the aggregator and the sub-tasks.
  aggregator.emplace(std::shared_ptr<io::disk::IAsyncIoTask>(&parent, [](io::disk::IAsyncIoTask*) {}));
  std::vector<std::shared_ptr<CReadSubTask>> subTasks;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    parent.step = static_cast<int>(i);
    std::istringstream words(c.steps[i]);
    std::string verb;
    words >> verb;
    try {
      if (verb == "add") {
        subTasks.push_back(aggregator->AddSubTask());
      } else if (verb == "finish") {
        aggregator->FinishSubmission();
      } else if (verb == "done" || verb == "fail") {
        std::uint64_t id = 0;
        words >> id;
        // The number in "done N" and "fail N" counts the successful "add" steps from 0. A wrong
        // one makes at() throw std::out_of_range, which the catch below doesn't take, so a faulty
        // script fails its test.
        const std::shared_ptr<CReadSubTask> task = subTasks.at(id);
        std::string text;
        // Skips the blank after the number and takes the rest of the line, so "fail 0 bad sector"
        // gives the whole text "bad sector".
        std::getline(words >> std::ws, text);
        if (verb == "done") {
          task->OnCompleted();
        } else {
          // The identity check applies only when this very call makes the parent hear. A row in
          // which a later failing sub-read releases the report of an earlier failure would not fit
          // it, as the parent would then get the earlier exception.
          const std::size_t before = parent.Events().size();
          const exc::runtime_exc_t error(text);
          task->OnFailed(error);
          if (parent.Events().size() > before) {
            EXPECT_EQ(parent.lastFailure, &error) << "the caller gets the sub-read's exception itself";
          }
        }
      } else if (verb == "failsub") {
        std::string text;
        std::getline(words >> std::ws, text);
        // The exception is a temporary that is gone after this step, yet one row expects its text
        // later: "failsub" is step 3 there and the parent hears "device refused" at step 4, when
        // the last sub-read is done.
        aggregator->FailSubmission(exc::runtime_exc_t(text));
      } else if (verb == "drop") {
        // Letting go of the aggregator first leaves the sub-tasks as the last holders, the order
        // the end of the script uses too.
        aggregator.reset();
        subTasks.clear();
      }
    } catch (const exc::exc_base_t& e) {
      thrown.push_back(std::to_string(i) + " throws: " + e.get_first_msg());
    }
  }
  // An index past the last step marks whatever the teardown causes. After a three-step script a
  // late report would read "3 ...", which no row lists, so the comparison of events fails.
  parent.step = static_cast<int>(c.steps.size());
  // Done explicitly, as locals would otherwise go in reverse order, sub-tasks before the
  // aggregator.
  aggregator.reset();
  subTasks.clear();
  return thrown;
}

// Every row expects a single event, so a second report fails it as surely as a missing one. In
// "two failures", steps 3 and 4 fail sub-reads 1 and 0, step 5 ends the submission, and only step
// 6, the last sub-read, lets the caller hear: "6 Failed: first".
TEST(ReadAggregator, TellsTheCallerExactlyOnceWhateverTheOrder) {
  const char* kDestroyed = "Failed: Read aggregation context was destroyed without finalization";
  const script_case_t cases[] = {
      {"no sub-reads", {"finish"}, false, {"0 Completed"}, {}, {}},
      {"all done before the submission ends", {"add", "add", "done 1", "done 0", "finish"}, false, {"4 Completed"}, {}, {}},
      {"the last one done after it", {"add", "add", "done 0", "finish", "done 1"}, false, {"4 Completed"}, {}, {}},
      {"a sub-read done while others are still added", {"add", "done 0", "add", "finish", "done 1"}, false,
       {"4 Completed"}, {}, {}},
      {"two failures", {"add", "add", "add", "fail 1 first", "fail 0 second", "finish", "done 2"}, false,
       {"6 Failed: first"}, {"Read subtask failed. Read aggregator already signaled."}, {}},
      {"a failure, then successes", {"add", "add", "fail 0 bad sector", "done 1", "finish"}, false,
       {"4 Failed: bad sector"}, {}, {}},
      // Until then a held sub-read may still write into the caller's buffer.
      {"a failure waits for a sub-read still held", {"add", "add", "fail 0 bad sector", "finish", "done 1"}, false,
       {"4 Failed: bad sector"}, {}, {}},
      {"the last pending sub-read fails", {"add", "add", "done 0", "finish", "fail 1 bad sector"}, false,
       {"4 Failed: bad sector"}, {}, {}},
      {"a piece added after a failure", {"add", "fail 0 bad sector", "add", "finish"}, false,
       {"3 Failed: bad sector"}, {},
       {"2 throws: A read subtask cannot be added after a read subtask failed."}},
      {"dropped after a failure", {"add", "add", "fail 1 bad sector", "done 0", "drop"}, false,
       {"4 Failed: bad sector"}, {}, {}},
      {"dropped without the end of the submission", {"add", "add", "done 0", "done 1", "drop"}, false,
       {std::string("4 ") + kDestroyed}, {"Read aggregation context was destroyed without finalization"}, {}},
      {"a sub-task dropped untold", {"add", "add", "done 0", "finish", "drop"}, false,
       {std::string("4 ") + kDestroyed}, {}, {}},
      {"the submitter fails after a sub-read failed, the sub-task still held",
       {"add", "fail 0 bad sector", "failsub device refused"}, false, {"2 Failed: bad sector"},
       {"Read subtask failed. Read aggregator already signaled."}, {}},
      {"the submitter fails with every sub-read done", {"add", "done 0", "failsub device refused"}, false,
       {"2 Failed: device refused"}, {}, {}},
      {"the submitter fails with a sub-read still running", {"add", "add", "done 0", "failsub device refused", "done 1"},
       false, {"4 Failed: device refused"}, {}, {}},
      {"a piece added after the end of the submission", {"add", "finish", "add", "done 0"}, false,
       {"3 Completed"}, {}, {"2 throws: A read subtask cannot be added after the submission was finished."}},
      {"the caller's Completed throws on the completing thread", {"add", "finish", "done 0"}, true,
       {"2 Completed"},
       {"Aggregator failed to handle subtask completion message.", "The caller could not take the data.",
        "Read subtask failed. Read aggregator already signaled."},
       {}},
      {"the caller's Completed throws in FinishSubmission", {"add", "done 0", "finish"}, true, {"2 Completed"}, {},
       {"2 throws: The caller could not take the data."}},
  };
  for (const script_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    parent_task_t parent;
    parent.throwOnCompleted = c.parentThrows;
    log_capture_t log;
    const std::vector<std::string> thrown = run_script(c, parent);
    EXPECT_EQ(parent.Events(), c.heard);
    // Log lines are only looked for, so further ones pass; events and thrown texts must match
    // exactly.
    for (const std::string& line : c.logged) EXPECT_THAT(log.text(), HasSubstr(line));
    EXPECT_EQ(thrown, c.thrown);
  }
}

// A completion for an identifier the context never gave out fails the read.
TEST(ReadAggregator, AnUnknownIdentifierFailsTheRead) {
  parent_task_t parent;
  log_capture_t log;
  auto context = std::make_shared<disklib::async::CReadAggregationCtx>(
      std::shared_ptr<io::disk::IAsyncIoTask>(&parent, [](io::disk::IAsyncIoTask*) {}));
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(context->RegisterSubTask(), i) << "identifiers are dense";
  // Built directly on the context, bypassing AddSubTask, since only identifiers 0 to 2 were given
  // out.
  CReadSubTask stray(context, 5);
  parent.step = 0;
  // The error must be logged and kept but not yet reported, because three registered sub-reads are
  // still open.
  stray.OnCompleted();
  EXPECT_THAT(log.text(), HasSubstr("Aggregator failed to handle subtask completion message."));
  parent.step = 1;
  context->FinishSubmission();
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Identifiers 0, 1 and 2 complete at steps 2, 3 and 4, so "4 Failed" places the report at the
    // last of them.
    parent.step = static_cast<int>(2 + i);
    context->OnSubTaskCompleted(i);
  }
  EXPECT_EQ(parent.Events(),
            (std::vector<std::string>{"4 Failed: Identifier of read subtask exceeds number of registered async tasks, "
                                      "task id '5', registered tasks number '3'."}))
      << "heard once the registered sub-reads finished";
}

// Sub-reads complete on several threads in random order, before and after the end of the
// submission, some of them failing: the caller hears exactly once, Completed only when every
// sub-read succeeded, and either only after the last of them.
TEST(ReadAggregatorStress, TheCallerHearsExactlyOnceWhateverTheThreads) {
  // Notes how many pieces had finished at the moment it was told. The two plain ints are read only
  // after the workers are joined, so they need no lock.
  class counting_task_t : public io::disk::IAsyncIoTask {
   public:
    explicit counting_task_t(std::atomic<int>* finishedPieces) : m_finishedPieces(finishedPieces) {}
    void OnCompleted() override {
      ++completed;
      piecesAtCompletion = m_finishedPieces->load();
    }
    void OnFailed(const std::exception&) override {
      ++failed;
      piecesAtFailure = m_finishedPieces->load();
    }
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
    int piecesAtCompletion = -1;
    int piecesAtFailure = -1;

   private:
    std::atomic<int>* m_finishedPieces;
  };

  // A fixed seed repeats the same rounds on each run; only the interleaving of the threads varies.
  std::mt19937 random(20240517);
  for (int round = 0; round < 300; ++round) {
    const int pieces = static_cast<int>(random() % 17);
    // About a quarter of the rounds fail; -1 means that none of the pieces does. Testing `pieces >
    // 0` first keeps the second remainder from dividing by zero when a round has no pieces.
    const int failing = random() % 4 == 0 && pieces > 0 ? static_cast<int>(random() % pieces) : -1;
    // Now and then every third piece fails, not only one.
    const int failEvery = failing >= 0 && random() % 2 == 0 ? 3 : 1000;
    std::atomic<int> finished{0};
    auto parent = std::make_shared<counting_task_t>(&finished);
    {
      CReadAggregator aggregator(parent);
      std::vector<std::shared_ptr<CReadSubTask>> tasks;
      // All pieces are registered before a worker starts, as adding one after a failure throws.
      // What races is the completions with each other and with FinishSubmission.
      for (int i = 0; i < pieces; ++i) tasks.push_back(aggregator.AddSubTask());
      std::shuffle(tasks.begin(), tasks.end(), random);
      const std::size_t threads = 1 + random() % 4;
      std::vector<std::thread> workers;
      // Holds the workers back until all threads exist, so that they start close together.
      std::atomic<bool> go{false};
      for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          while (!go) std::this_thread::yield();
          // Worker t takes every `threads`-th task from t on, so each task is told once: with 3
          // threads and 7 tasks, worker 0 takes 0, 3 and 6.
          for (std::size_t i = t; i < tasks.size(); i += threads) {
            // Counted before the task is told, because the caller may hear inside that call;
            // counting afterwards would leave the last piece out of the number it notes.
            ++finished;
            // With failing 4 and failEvery 3, identifiers 1, 4, 7 and so on fail; with 1000 only 4
            // does. With failing -1 the right side is -1, which no remainder of an identifier
            // equals, so nothing fails.
            if (static_cast<int>(tasks[i]->GetIdentifier()) % failEvery == failing % failEvery) {
              tasks[i]->OnFailed(exc::runtime_exc_t("A bad sector."));
            } else {
              tasks[i]->OnCompleted();
            }
            if (i % 3 == 0) std::this_thread::yield();
          }
        });
      }
      go = true;
      // Every other round gives the workers a chance to run first, so the submission's end falls
      // at varying points among the completions.
      if (round % 2 == 0) std::this_thread::yield();
      aggregator.FinishSubmission();
      // Joined inside the block, since the workers use the tasks, `go` and `threads` by reference.
      for (auto& worker : workers) worker.join();
    }
    // Checked after the aggregator and the tasks are destroyed, so a second report from their
    // destruction would count too.
    ASSERT_EQ(parent->completed + parent->failed, 1) << "round " << round;
    if (failing >= 0) {
      EXPECT_EQ(parent->failed, 1) << "round " << round;
      EXPECT_EQ(parent->piecesAtFailure, pieces) << "Failed only after the last piece, round " << round;
    } else {
      EXPECT_EQ(parent->completed, 1) << "round " << round;
      EXPECT_EQ(parent->piecesAtCompletion, pieces) << "Completed only after the last piece, round " << round;
    }
  }
}

}  // namespace
