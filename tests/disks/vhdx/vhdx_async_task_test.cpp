// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "tests/disks/vhdx/vhdx_test_support.h"

namespace vhdx_async_task_test {

using namespace disklib::vhdx::base;
using testing::HasSubstr;
using vhdx_test::mem_file_t;
using vhdx_test::vhdx_parent_task_t;

// Steers an asynchronous disk read by hand to pin down when the task reports to its parent. A file
// kept in memory holds back read completions until TakeHeld hands them over, and
// complete_on_threads then runs them one after another. Most tests start parts through
// CVhdxFilePartition::ReadAsync or AddPart, close the task with OnAllPartsSubmitted and read the
// counts kept by vhdx_parent_task_t. Success needs both the last part and the end of submission,
// and the parent hears of one outcome, once. The stress test leaves the file out and races AddPart
// against OnPartCompleted from several threads.
std::shared_ptr<mem_file_t> held_file(std::size_t size) {
  auto file = std::make_shared<mem_file_t>(std::vector<std::uint8_t>(size, 0x11));
  file->holdCompletions = true;
  return file;
}

// Runs each held completion on a thread of its own, in the given order.
void complete_on_threads(std::vector<std::function<void()>> completions) {
  // Joining before the next thread starts keeps the given order and leaves the parent's counts
  // settled once this returns.
  for (auto& completion : completions) std::thread(std::move(completion)).join();
}

TEST(VhdxDiskAsyncIoTask, CompletesOnceAfterEveryPartAndTheEndOfSubmission) {
  for (const bool completeFirst : {true, false}) {
    auto file = held_file(65536);
    auto partition = std::make_shared<CVhdxFilePartition>(file);
    auto parent = std::make_shared<vhdx_parent_task_t>();
    std::vector<std::uint8_t> buffer(12288);
    auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 0, 12288, buffer.data());
    for (std::uint64_t at : {0, 4096, 8192}) partition->ReadAsync(at, buffer.data() + at, 4096, task);
    auto held = file->TakeHeld();
    // A fatal check, since held.back() below would be undefined on an empty vector.
    ASSERT_EQ(held.size(), 3u);
    if (completeFirst) {
      complete_on_threads(std::move(held));
      EXPECT_EQ(parent->Completed(), 0) << "parts done, submission still open";
      task->OnAllPartsSubmitted();
    } else {
      task->OnAllPartsSubmitted();
      auto last = std::move(held.back());
      held.pop_back();
      complete_on_threads(std::move(held));
      EXPECT_EQ(parent->Completed(), 0) << "one part still running";
      complete_on_threads({std::move(last)});
    }
    EXPECT_EQ(parent->Completed(), 1) << completeFirst;
    // A task destroyed unfinished reports a failure, so Failed is read after the test has let go
    // of it.
    task.reset();
    EXPECT_EQ(parent->Failed(), 0) << completeFirst;
  }
}

// Parts told apart by offset alone would merge the two reads at 4096, and the first completion
// would end the whole read.
TEST(VhdxDiskAsyncIoTask, PartsOfEqualOffsetInTwoFilesAreEachAwaited) {
  // A differencing read: the child's and the parent's file both read at 4096.
  for (const bool childFirst : {true, false}) {
    auto child = held_file(16384);
    auto parentFile = held_file(16384);
    auto childPartition = std::make_shared<CVhdxFilePartition>(child);
    auto parentPartition = std::make_shared<CVhdxFilePartition>(parentFile);
    auto parent = std::make_shared<vhdx_parent_task_t>();
    std::vector<std::uint8_t> buffer(8192);
    auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 0, 8192, buffer.data());
    childPartition->ReadAsync(4096, buffer.data(), 4096, task);
    parentPartition->ReadAsync(4096, buffer.data() + 4096, 4096, task);
    task->OnAllPartsSubmitted();
    auto first = child->TakeHeld();
    auto second = parentFile->TakeHeld();
    if (!childFirst) std::swap(first, second);
    complete_on_threads(std::move(first));
    EXPECT_EQ(parent->Completed(), 0) << "the other file's part is still running";
    complete_on_threads(std::move(second));
    EXPECT_EQ(parent->Completed(), 1);
    EXPECT_EQ(parent->Failed(), 0);
  }
}

TEST(VhdxDiskAsyncIoTask, FailuresReachTheParentOnceAndNeverAfterCompletion) {
  struct row_t {
    const char* name;
    // The task comes as a reference to the test's own pointer, so a row can reset it and have the
    // destructor run there.
    std::function<void(const std::shared_ptr<mem_file_t>&, std::shared_ptr<CVhdxDiskAsyncIoTask>&,
                       const std::shared_ptr<CVhdxFilePartition>&, std::uint8_t*)>
        run;
    int completed;
    const char* error;
  };
  const row_t rows[] = {
      {"insufficient data",
       [](const auto& file, auto& task, const auto& partition, std::uint8_t* buffer) {
         file->holdCompletions = false;
         file->shortReads = true;
         partition->ReadAsync(4096, buffer, 4096, task);
         task->OnAllPartsSubmitted();
       },
       0, "IVhdxDiskAsyncIoTaskAdaptor(offset: 4096, length : 4096) insufficient data"},
      {"task dropped before the end of submission",
       [](const auto&, auto& task, const auto&, std::uint8_t*) { task.reset(); }, 0,
       "CVhdxDiskAsyncIoTask (offset: 10, length: 20) finalized unexpectedly"},
      {"part dropped by the file object",
       [](const auto& file, auto& task, const auto& partition, std::uint8_t* buffer) {
         partition->ReadAsync(0, buffer, 4096, task);
         task->OnAllPartsSubmitted();
         // Clearing destroys the held completion without running it, and the part then reports its
         // own loss.
         file->TakeHeld().clear();
       },
       0, "IVhdxDiskAsyncIoTaskAdaptor (offset: 0, length: 4096) finalized unexpectedly"},
      {"second failure",
       [](const auto&, auto& task, const auto&, std::uint8_t*) {
         task->OnFailed(exc::runtime_exc_t("first"));
         task->OnFailed(exc::runtime_exc_t("second"));
         // The end of submission must not turn a failed task into a completed one.
         task->OnAllPartsSubmitted();
       },
       0, "first"},
      {"failure after completion",
       [](const auto&, auto& task, const auto&, std::uint8_t*) {
         // With no parts added, the end of submission alone completes the task.
         task->OnAllPartsSubmitted();
         task->OnFailed(exc::runtime_exc_t("late"));
       },
       1, nullptr},
  };
  for (const auto& row : rows) {
    auto file = held_file(16384);
    auto partition = std::make_shared<CVhdxFilePartition>(file);
    auto parent = std::make_shared<vhdx_parent_task_t>();
    std::vector<std::uint8_t> buffer(4096);
    // Offset 10 and length 20 differ from those of the parts, so the message shows whether the
    // task or a part failed. The buffer is larger than 20 because the parts read 4096 bytes.
    auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 10, 20, buffer.data());
    row.run(file, task, partition, buffer.data());
    task.reset();
    EXPECT_EQ(parent->Completed(), row.completed) << row.name;
    EXPECT_EQ(parent->Failed(), row.error ? 1 : 0) << row.name;
    if (row.error) {
      EXPECT_THAT(parent->LastError(), HasSubstr(row.error)) << row.name;
    }
  }
}

TEST(VhdxDiskCompositeAsyncIoTask, ForwardsEveryOperationToTheInnerTask) {
  auto parent = std::make_shared<vhdx_parent_task_t>();
  std::uint8_t buffer[8];
  auto inner = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 7, 8, buffer);
  CVhdxDiskCompositeAsyncIoTask composite(inner);
  EXPECT_EQ(composite.GetOffset(), 7u);
  EXPECT_EQ(composite.GetLength(), 8u);
  EXPECT_EQ(composite.GetBuffer(), buffer);
  composite.AddPart(100, 8);
  composite.OnAllPartsSubmitted();
  // Had the composite dropped AddPart, the end of submission would have completed the inner task
  // by now.
  EXPECT_EQ(parent->Completed(), 0);
  composite.OnPartCompleted(100, 8);
  EXPECT_EQ(parent->Completed(), 1);
}

// Parts added by one thread while others complete them, offsets repeating
// across "files"; every read must be told once, of success.
TEST(VhdxDiskAsyncIoTaskStress, ConcurrentPartsCompleteEveryReadExactlyOnce) {
  constexpr int kReads = 300;
  constexpr int kWorkers = 4;
  std::vector<std::shared_ptr<vhdx_parent_task_t>> parents;
  std::mutex queueLock;
  std::vector<std::pair<std::shared_ptr<CVhdxDiskAsyncIoTask>, std::uint64_t>> queue;
  // Set after the last push; a worker leaves on it just when it also finds the queue empty under
  // the lock, so no part is left behind.
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(w);
      for (;;) {
        std::pair<std::shared_ptr<CVhdxDiskAsyncIoTask>, std::uint64_t> part;
        {
          std::lock_guard<std::mutex> guard(queueLock);
          if (queue.empty()) {
            if (done) return;
          } else {
            const std::size_t pick = random() % queue.size();
            part = std::move(queue[pick]);
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(pick));
          }
        }
        // Called outside the lock, so that completions can overlap one another and AddPart.
        if (part.first) part.first->OnPartCompleted(part.second, 4096);
        else std::this_thread::yield();
      }
    });
  }
  std::mt19937 random(99);
  std::uint8_t buffer[1];
  for (int r = 0; r < kReads; ++r) {
    auto parent = std::make_shared<vhdx_parent_task_t>();
    parents.push_back(parent);
    auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 0, 0, buffer);
    const int parts = 1 + static_cast<int>(random() % 8);
    for (int p = 0; p < parts; ++p) {
      // Three offsets for up to eight parts: from four parts on, one must repeat.
      const std::uint64_t offset = 4096 * (random() % 3);
      // A part is added before it is queued; otherwise a worker could complete one the task does
      // not know of.
      task->AddPart(offset, 4096);
      std::lock_guard<std::mutex> guard(queueLock);
      queue.emplace_back(task, offset);
    }
    // The workers may have finished all parts by now, in which case this call must complete the
    // task.
    task->OnAllPartsSubmitted();
  }
  done = true;
  for (auto& worker : workers) worker.join();
  for (int r = 0; r < kReads; ++r) {
    ASSERT_EQ(parents[r]->Completed(), 1) << r;
    ASSERT_EQ(parents[r]->Failed(), 0) << r;
  }
}

}  // namespace vhdx_async_task_test
