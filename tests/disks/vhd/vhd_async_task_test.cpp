// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "disks/vhd/vhd_async_task.h"

namespace {

using disklib::vhd::CVhdDiskAsyncIoTask;
using disklib::vhd::CVhdDiskAsyncIoTaskAdaptor;

// Checks that an asynchronous VHD task tells its caller of the outcome once. A task splits into
// parts, made and registered by Part, which report through OnComplete or OnFailed, while
// SubmitDone says that no more parts will follow. Success needs the submission and every part; a
// short, failed or abandoned part gives a failure instead, and the first one wins. This caller
// counts successes and keeps failure texts, and may be called from several threads.
class caller_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception& error) override {
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(error.what());
  }
  // Adds both kinds of outcome, so a second call of either kind shows up as 2.
  int Told() {
    std::lock_guard<std::mutex> guard(lock);
    return completed + static_cast<int>(failures.size());
  }
  std::atomic<int> completed{0};
  // Guards failures. The tests read that vector directly only where no other thread can still be
  // reporting.
  std::mutex lock;
  std::vector<std::string> failures;
};

// Makes a part and registers it with the task under its offset. The caller must hold the returned
// pointer until the part has reported: letting it go earlier counts as a failure of the part.
std::shared_ptr<CVhdDiskAsyncIoTaskAdaptor> Part(const std::shared_ptr<CVhdDiskAsyncIoTask>& task,
                                                 std::uint64_t offset, std::uint64_t length) {
  auto adaptor = std::make_shared<CVhdDiskAsyncIoTaskAdaptor>(task, offset, length, 0);
  task->AddPart(offset, adaptor);
  return adaptor;
}

TEST(VhdAsyncTask, WithoutPartsCompletesWhenSubmitted) {
  auto caller = std::make_shared<caller_t>();
  auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, 4096, nullptr, caller);
  EXPECT_EQ(caller->Told(), 0);
  task->SubmitDone();
  EXPECT_EQ(caller->completed, 1);
  // Destroying a task that has already told its caller must not tell it again.
  task.reset();
  EXPECT_EQ(caller->Told(), 1);
}

TEST(VhdAsyncTask, CompletesOnlyAfterSubmissionAndEveryPart) {
  auto caller = std::make_shared<caller_t>();
  auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, 8192, nullptr, caller);
  auto a = Part(task, 0, 4096);
  // Two parts at one file offset: units of a chain read different files.
  auto b = Part(task, 4096, 512);
  auto c = Part(task, 4096, 512);
  a->OnComplete(4096);
  b->OnComplete(512);
  EXPECT_EQ(caller->Told(), 0);
  // Submission has ended, but two of three parts are not enough, so the caller is still not told.
  task->SubmitDone();
  EXPECT_EQ(caller->Told(), 0) << "one part at 4096 is still out";
  c->OnComplete(512);
  EXPECT_EQ(caller->completed, 1);
  EXPECT_TRUE(caller->failures.empty());
}

TEST(VhdAsyncTask, ShortPartFailsTheTaskAndLaterPartsAreIgnored) {
  auto caller = std::make_shared<caller_t>();
  auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, 8192, nullptr, caller);
  // The part's offset differs from the task's 0, so the message below shows that it names the
  // part.
  auto a = Part(task, 4096, 512);
  auto b = Part(task, 0, 4096);
  task->SubmitDone();
  // 100 bytes of 512 fail the task. The full completion of b then comes too late to change the
  // outcome.
  a->OnComplete(100);
  b->OnComplete(4096);
  // Releasing the parts and the task after the failure must not add a second notice.
  a.reset();
  b.reset();
  task.reset();
  EXPECT_EQ(caller->completed, 0);
  ASSERT_EQ(caller->failures.size(), 1u);
  EXPECT_EQ(caller->failures[0], "CVhdDiskAsyncIoTaskAdaptor(offset: 4096, length : 512) insufficient data");
}

TEST(VhdAsyncTask, FirstOfTwoFailuresIsTheOneTold) {
  auto caller = std::make_shared<caller_t>();
  auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, 8192, nullptr, caller);
  auto a = Part(task, 0, 512);
  auto b = Part(task, 512, 512);
  // Both failures arrive before the submission ends; the second is dropped and SubmitDone does not
  // turn the result into a success.
  a->OnFailed(exc::runtime_exc_t("first"));
  b->OnFailed(exc::runtime_exc_t("second"));
  task->SubmitDone();
  ASSERT_EQ(caller->failures.size(), 1u);
  EXPECT_EQ(caller->failures[0], "first");
  EXPECT_EQ(caller->completed, 0);
}

TEST(VhdAsyncTask, ReleasedUnfinishedTellsTheCaller) {
  {
    auto caller = std::make_shared<caller_t>();
    auto task = std::make_shared<CVhdDiskAsyncIoTask>(4096, 512, nullptr, caller);
    // Neither submitted nor finished: the destructor is the last chance to tell the caller, and
    // the text carries the task's own offset and length.
    task.reset();
    ASSERT_EQ(caller->failures.size(), 1u);
    EXPECT_EQ(caller->failures[0], "CVhdDiskAsyncIoTask (offset: 4096, length: 512) finalized unexpectedly");
  }
  {
    auto caller = std::make_shared<caller_t>();
    auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, 4096, nullptr, caller);
    // The part is dropped before it reports. The text names the part's range, 1024 and 512, not
    // the task's.
    Part(task, 1024, 512).reset();
    task->SubmitDone();
    ASSERT_EQ(caller->failures.size(), 1u);
    EXPECT_EQ(caller->failures[0], "CVhdDiskAsyncIoTaskAdaptor (offset: 1024, length: 512) finalized unexpectedly");
  }
}

// Parts complete on other threads, some before the submission ends, some
// after: every caller hears once, with success.
TEST(VhdAsyncTaskStress, PartsOnOtherThreadsTellEachCallerOnce) {
  constexpr int kTasks = 400;
  constexpr int kParts = 8;
  std::vector<std::shared_ptr<caller_t>> callers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    auto caller = std::make_shared<caller_t>();
    callers.push_back(caller);
    auto task = std::make_shared<CVhdDiskAsyncIoTask>(0, kParts * 512, nullptr, caller);
    std::vector<std::shared_ptr<CVhdDiskAsyncIoTaskAdaptor>> parts;
    // Offsets repeat as 0, 512, 1024, 0 and so on, so several parts of one task share an offset,
    // as they do in a chain.
    for (int p = 0; p < kParts; ++p) parts.push_back(Part(task, static_cast<std::uint64_t>(p % 3) * 512, 512));
    // Set by the thread before its fifth completion: four parts are done before SubmitDone, and
    // the other four race with it.
    auto go = std::make_shared<std::atomic<bool>>(false);
    // The thread works on its own copy of the vector, and mutable lets it reset the entries. This
    // loop's copy lives until the end of the pass, so the last release of a part may happen on
    // either thread.
    threads.emplace_back([parts, go]() mutable {
      for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p == parts.size() / 2) *go = true;
        parts[p]->OnComplete(512);
        parts[p].reset();
      }
    });
    while (!*go) std::this_thread::yield();
    task->SubmitDone();
    task.reset();
    // Joining in groups of eight keeps the number of live threads small.
    if (threads.size() == 8) {
      for (auto& thread : threads) thread.join();
      threads.clear();
    }
  }
  // Picks up a last group of fewer than eight; with 400 tasks none is left over.
  for (auto& thread : threads) thread.join();
  for (const auto& caller : callers) {
    EXPECT_EQ(caller->completed, 1);
    EXPECT_TRUE(caller->failures.empty());
  }
}

}  // namespace
