// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "StgLib/stglib/synthesized/stg_area_read_task.h"
#include "core/synch/completion_port.h"
#include "io/block/fib_block.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"

namespace stglib::synthesized {
namespace stg_area_read_task_test {

// What the pipeline and the reader hear, from any thread.
class recorder_t : public io::area::async_area_reader_t::callback_t, public StgAreaReadTask::CompletionTaskCallback {
 public:
  void OnAreaRead(std::int32_t requestId, const io::area::area_ptr_t& area) override {
    // The lock is taken in each of the three callbacks, because the stress test has them called
    // from several threads at once.
    std::lock_guard<std::mutex> lock(mutex);
    areas[requestId].push_back(area);
  }
  void OnEndOfAreas(std::int32_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex);
    ends[requestId] += 1;
  }
  void OnTaskCompleted(std::int32_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex);
    completed[requestId] += 1;
  }

  // Guards the maps while callbacks write them. The tests read the maps without it, which holds
  // because by then the calls were made on the test's own thread or the other threads have been
  // joined.
  std::mutex mutex;
  // A list per request, so that a second delivery shows as size 2 instead of overwriting the
  // first. Looking up an id with [] adds an empty list for it, so areas.empty() says something
  // only before the first such lookup.
  std::map<std::int32_t, std::vector<io::area::area_ptr_t>> areas;
  std::map<std::int32_t, int> ends;
  std::map<std::int32_t, int> completed;
};

// Reads block 0 alone, so it gives the whole area only while the content sits in one block.
std::string content_of(const io::area::area_ptr_t& area) {
  const auto block = area->GetFibBlock(0);
  const io::block::CContentBuf* content = block->GetDataBlock().GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

std::shared_ptr<StgAreaReadTask> task_of(std::int32_t id, const std::shared_ptr<recorder_t>& recorder,
                                         const std::shared_ptr<synch::completion_port_t>& port, std::uint64_t size) {
  // The recorder goes in twice, once to hear about areas and once to hear about completion. The
  // offset and the first block id follow from the id, and position 100 is the base from which the
  // end position is counted.
  return std::make_shared<StgAreaReadTask>(id, recorder, port, size, 4096 * id, id, 100, recorder);
}

TEST(SynthesizedAreaReadTask, OnePieceDeliversOnTheLastOfItsTwoCalls) {
  auto recorder = std::make_shared<recorder_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  auto before = task_of(1, recorder, port, 3);
  before->AddPart();
  std::memcpy(before->GetBuffer()->GetData(), "abc", 3);
  before->OnCompleted();
  // The piece is complete, but the issuer has not committed yet, so nothing may be delivered.
  EXPECT_TRUE(recorder->areas.empty());
  before->Commit();
  ASSERT_EQ(recorder->areas[1].size(), 1u);
  const auto area = recorder->areas[1][0];
  EXPECT_EQ(area->GetId(), 1u);
  EXPECT_EQ(area->GetOffset(), 4096u);
  EXPECT_EQ(area->GetFirstBlockId(), 1u);
  EXPECT_EQ(area->GetLength(), 3u);
  EXPECT_EQ(content_of(area), "abc");
  EXPECT_TRUE(area->GetExtInfo().HasEndPosition());
  // Start position 100 plus 3 bytes gives 103.
  EXPECT_EQ(area->GetExtInfo().endPosition, 103u);
  EXPECT_EQ(recorder->completed[1], 1);

  auto after = task_of(2, recorder, port, 3);
  after->AddPart();
  // The reverse order: here Commit comes first and the piece's completion is the call that
  // delivers.
  after->Commit();
  EXPECT_TRUE(recorder->areas[2].empty());
  after->OnCompleted();
  EXPECT_EQ(recorder->areas[2].size(), 1u);
  EXPECT_EQ(recorder->completed[2], 1);
  EXPECT_FALSE(port->is_failed());
}

TEST(SynthesizedAreaReadTask, ThreePiecesInEveryOrderDeliverOnce) {
  // Calls 0-2 complete the pieces, 3 is the issuer's Commit; the pieces are added first.
  std::vector<int> order = {0, 1, 2, 3};
  int round = 0;
  // The order has to start sorted, since next_permutation returns false once it wraps round to the
  // sorted sequence. From {0, 1, 2, 3} the loop therefore runs 4! = 24 times.
  do {
    auto recorder = std::make_shared<recorder_t>();
    auto port = std::make_shared<synch::completion_port_t>();
    auto task = task_of(7, recorder, port, 3);
    for (int i = 0; i < 3; ++i) task->AddPart();
    for (std::size_t call = 0; call < order.size(); ++call) {
      // Checked ahead of each of the four calls, which leaves only the last one to deliver.
      EXPECT_TRUE(recorder->areas[7].empty()) << round;
      if (order[call] == 3) {
        task->Commit();
      } else {
        // Each piece writes its own byte, so the content is "xyz" whatever the order of
        // completion.
        task->GetBuffer()->GetData()[order[call]] = static_cast<std::uint8_t>('x' + order[call]);
        task->OnCompleted();
      }
    }
    ASSERT_EQ(recorder->areas[7].size(), 1u) << round;
    EXPECT_EQ(content_of(recorder->areas[7][0]), "xyz");
    EXPECT_EQ(recorder->completed[7], 1);
    ++round;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(round, 24);
}

TEST(SynthesizedAreaReadTask, AFailedPieceFailsThePortAndNeverDelivers) {
  // Declared before the task's block, so that it still captures the message logged when the task
  // is destroyed.
  log_capture_t log;
  auto recorder = std::make_shared<recorder_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  {
    auto task = task_of(3, recorder, port, 8);
    task->AddPart();
    task->AddPart();
    task->OnFailed(exc::runtime_exc_t("disk went away"));
    task->OnCompleted();
    task->Commit();
    // The failed piece stays counted. Two pieces and the Commit make three expected calls;
    // OnCompleted and Commit settle two, which leaves 1.
    EXPECT_EQ(task->GetOutstandingParts(), 1);
  }
  EXPECT_TRUE(recorder->areas[3].empty());
  // A failed task still reports completion, and only once. This is read after the task is gone, so
  // the test leaves open at which moment the report comes.
  EXPECT_EQ(recorder->completed[3], 1);
  ASSERT_TRUE(port->is_failed());
  // The first message is the cause handed to OnFailed; the reader's own text is wrapped around it
  // and shows up in what().
  EXPECT_EQ(port->get_first_error_msg(), "disk went away");
  EXPECT_NE(std::string(port->get_exception()->what()).find("Asynchronous data reader has failed."), std::string::npos);
  EXPECT_NE(log.text().find("StgAreaReadTask::Failed()"), std::string::npos);
  EXPECT_NE(
      log.text().find("StgAreaReadTask destroyed before receiving all completion callbacks. Request in the fly: 1"),
      std::string::npos);
}

TEST(SynthesizedAreaReadTask, AnAreaOfNoBytesIsTheEndOfAreas) {
  auto recorder = std::make_shared<recorder_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  // No piece is added, so Commit alone finishes the task, and size 0 turns the result into an
  // end-of-areas call instead of an empty area.
  task_of(4, recorder, port, 0)->Commit();
  EXPECT_EQ(recorder->ends[4], 1);
  EXPECT_TRUE(recorder->areas[4].empty());
  EXPECT_EQ(recorder->completed[4], 1);
}

// Many tasks of three pieces each, the pieces completed by four threads in random order while
// the issuing thread commits: every task delivers its area exactly once, whole.
TEST(SynthesizedAreaReadTaskStress, PiecesCompletingOnSeveralThreadsDeliverEachAreaOnce) {
  constexpr int kTasks = 2000;
  constexpr int kThreads = 4;
  auto recorder = std::make_shared<recorder_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  struct piece_t {
    std::shared_ptr<StgAreaReadTask> task;
    int index;
  };
  std::vector<piece_t> pieces;
  std::vector<std::shared_ptr<StgAreaReadTask>> tasks;
  for (int id = 0; id < kTasks; ++id) {
    auto task = task_of(id, recorder, port, 3);
    for (int i = 0; i < 3; ++i) {
      // All pieces are counted before a thread starts, so no task can run out of outstanding calls
      // while pieces are still being added.
      task->AddPart();
      pieces.push_back({task, i});
    }
    tasks.push_back(std::move(task));
  }
  // The fixed seed repeats the same shuffle on each run; how the threads interleave still varies.
  std::shuffle(pieces.begin(), pieces.end(), std::mt19937(12345));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pieces, t] {
      // Each thread steps through its own share, for example 1, 5, 9 for t = 1. No element is
      // visited by two threads, and the vector does not change while they run, so it needs no
      // lock.
      for (std::size_t i = t; i < pieces.size(); i += kThreads) {
        auto& piece = pieces[i];
        // The three pieces of a task share one buffer but write different bytes. The byte must be
        // in place before OnCompleted, since that call may be the one that delivers.
        piece.task->GetBuffer()->GetData()[piece.index] = static_cast<std::uint8_t>('a' + piece.index);
        piece.task->OnCompleted();
      }
    });
  }
  // Runs against the worker threads on purpose, so the delivering call may be this Commit or a
  // piece's completion.
  for (auto& task : tasks) task->Commit();
  // Joining comes before the checks, which read the recorder without its lock.
  for (auto& thread : threads) thread.join();
  for (int id = 0; id < kTasks; ++id) {
    ASSERT_EQ(recorder->areas[id].size(), 1u) << id;
    EXPECT_EQ(content_of(recorder->areas[id][0]), "abc") << id;
    EXPECT_EQ(recorder->completed[id], 1) << id;
  }
  EXPECT_FALSE(port->is_failed());
}

}  // namespace stg_area_read_task_test
}  // namespace stglib::synthesized
