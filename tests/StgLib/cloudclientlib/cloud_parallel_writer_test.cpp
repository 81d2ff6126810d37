// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/cloudclientlib/cloud_parallel_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/StgLib/cloudclientlib/memory_object_store.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace cloudclientlib {
namespace {

using cloudtest::memory_object_store_t;
using cloudtest::op_t;
using testsupport::what_of;

// Copies the text into a new buffer, so two calls with equal text still give different pointers.
// The read test relies on this when it compares pointers instead of bytes.
object_data_ptr_t object_bytes(const std::string& text) {
  return std::make_shared<object_data_t>(text.begin(), text.end());
}

std::string object_text(const object_data_ptr_t& data) { return std::string(data->begin(), data->end()); }

// gtest builds a new fixture for each test, so a test starts with an empty store that allows 2
// parallel tasks. The writer is a local of the test body and is destroyed before the fixture
// releases the store.
class CloudParallelWriterTest : public testing::Test {
 protected:
  std::shared_ptr<memory_object_store_t> store = std::make_shared<memory_object_store_t>(2);
};

TEST_F(CloudParallelWriterTest, UploadsStartWithoutWaitingAndFlushStoresThem) {
  store->holdWrites = true;
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/a", object_bytes("alpha"));
  writer.Upload("/b", object_bytes("beta"));
  EXPECT_EQ(writer.GetPendingCount(), 2u);
  EXPECT_FALSE(store->has_object("/a"));
  // Has to come before Flush: with writes held nothing else finishes the two tasks, and Flush
  // would block this thread for good.
  store->complete_all();
  writer.Flush();
  EXPECT_EQ(writer.GetPendingCount(), 0u);
  EXPECT_EQ(store->object("/a"), std::vector<char>({'a', 'l', 'p', 'h', 'a'}));
  EXPECT_EQ(store->object("/b"), std::vector<char>({'b', 'e', 't', 'a'}));
}

TEST_F(CloudParallelWriterTest, ThirdUploadWaitsForAFreePlaceAndWaitsAgainWhileBothStillRun) {
  store->holdWrites = true;
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/a", object_bytes("1"));
  writer.Upload("/b", object_bytes("2"));
  std::atomic<bool> returned{false};
  // Both places are taken, so this Upload blocks until a task is completed from the test's own
  // thread; it therefore needs a second one.
  std::thread third([&] {
    writer.Upload("/c", object_bytes("3"));
    returned = true;
  });
  // The condition runs with the store's mutex held, so it reads waiterWaits directly; the locking
  // getter waiter_waits() would lock the same mutex twice.
  ASSERT_TRUE(store->await([&] { return store->state->waiterWaits >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_EQ(store->started_count(), 2u);
  // Completes /b while the older /a still runs, which shows that a place is freed by whichever
  // task ends first. Afterwards /a and /c are the 2 pending tasks.
  store->complete(1);
  third.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(store->started_count(), 3u);
  EXPECT_EQ(store->Task(2)->name, "/c");
  EXPECT_EQ(writer.GetPendingCount(), 2u);
  store->complete_all();
  writer.Flush();
}

TEST_F(CloudParallelWriterTest, UploadOfAPendingNameWaitsUntilThatTaskIsCollected) {
  store->holdWrites = true;
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/same", object_bytes("old"));
  // One of the two places is free here, so what blocks this call is the name alone. Two running
  // writes of one name could finish in either order and leave the old bytes in the store.
  std::thread second([&] { writer.Upload("/same", object_bytes("new")); });
  ASSERT_TRUE(store->await([&] { return store->state->waiterWaits >= 1; }));
  EXPECT_EQ(store->started_count(), 1u);
  store->complete(0);
  second.join();
  ASSERT_EQ(store->started_count(), 2u);
  store->complete(1);
  writer.Flush();
  EXPECT_EQ(object_text(std::make_shared<object_data_t>(store->object("/same"))), "new");
}

TEST_F(CloudParallelWriterTest, ReadOfAPendingUploadReturnsTheVeryBufferAndAfterFlushReadsTheStore) {
  store->holdWrites = true;
  CCloudParallelWriter writer(store, std::nullopt);
  const object_data_ptr_t data = object_bytes("pending");
  writer.Upload("/x", data);
  // Comparing shared pointers compares addresses, so this passes only if the writer hands back the
  // uploaded buffer itself; the read count of 0 confirms that the store was not asked.
  EXPECT_EQ(writer.ReadObject("/x"), data);
  EXPECT_EQ(store->count(op_t::read), 0u);
  store->complete_all();
  writer.Flush();
  const object_data_ptr_t read = writer.ReadObject("/x");
  EXPECT_NE(read, data);
  EXPECT_EQ(object_text(read), "pending");
  EXPECT_EQ(store->count(op_t::read), 1u);
}

TEST_F(CloudParallelWriterTest, ReadOfANameWithOnlyAPendingCopyReadsTheStoreAtOnce) {
  store->put("/src", {'s'});
  store->put("/dst", {'o', 'l', 'd'});
  store->holdWrites = true;
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Copy("/src", "/dst");
  // Reads are not held, so this one completes inside the store at once and sees the destination as
  // it was. Task(0) is the copy, since put() starts no task.
  EXPECT_EQ(object_text(writer.ReadObject("/dst")), "old");
  EXPECT_FALSE(store->Task(0)->done);
  store->complete_all();
  writer.Flush();
  EXPECT_EQ(store->object("/dst"), std::vector<char>({'s'}));
}

// Writes are not held, so the task for /bad has already failed when its own Upload returns without
// throwing. The error surfaces in the next call, and since the failed task stays pending, Flush
// and Copy report it again.
TEST_F(CloudParallelWriterTest, FailedUploadFailsTheNextUploadAndStaysPendingForFlush) {
  store->fail_on("/bad");
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/bad", object_bytes("x"));
  EXPECT_EQ(what_of([&] { writer.Upload("/next", object_bytes("y")); }), "Injected store failure: /bad");
  EXPECT_EQ(writer.GetPendingCount(), 1u);
  EXPECT_EQ(what_of([&] { writer.Flush(); }), "Injected store failure: /bad");
  EXPECT_EQ(what_of([&] { writer.Copy("/a", "/b"); }), "Injected store failure: /bad");
  EXPECT_EQ(writer.GetPendingCount(), 1u);
  EXPECT_EQ(writer.GetTaskData(store->Task(0)).name, "/bad");
}

TEST_F(CloudParallelWriterTest, FailureMetWhileWaitingForAPlaceCarriesTheCompletionTrace) {
  store->holdWrites = true;
  store->fail_on("/b");
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/a", object_bytes("1"));
  writer.Upload("/b", object_bytes("2"));
  std::string text;
  // The thread writes text and the test reads it after join, so the string needs no lock of its
  // own.
  std::thread third([&] { text = what_of([&] { writer.Upload("/c", object_bytes("3")); }); });
  ASSERT_TRUE(store->await([&] { return store->state->waiterWaits >= 1; }));
  store->complete(1);
  third.join();
  // Unlike a failure found without waiting, this one gains a second trace line, because it was met
  // in the wait for a free place.
  EXPECT_EQ(text, "Injected store failure: /b\n--tr:Write task completion error");
  // /a is still held and pending. The writer's destructor waits for pending tasks, so without this
  // line the test would hang at its closing brace.
  store->complete(0);
}

TEST_F(CloudParallelWriterTest, CollectionAfterAFailureKeepsEveryPendingTaskWithItsData) {
  store->holdWrites = true;
  store->limit = 4;
  store->fail_on("/bad");
  CCloudParallelWriter writer(store, std::nullopt);
  writer.Upload("/ok1", object_bytes("1"));
  writer.Upload("/ok2", object_bytes("2"));
  writer.Upload("/bad", object_bytes("3"));
  store->complete_all();
  EXPECT_NE(what_of([&] { writer.Upload("/d", object_bytes("4")); }), testsupport::kNoException);
  // The pass collected /ok1, then met /bad (swapped ahead of /ok2): /ok1
  // leaves the list with its data, the other two stay with theirs.
  EXPECT_EQ(writer.GetPendingCount(), 2u);
  EXPECT_EQ(what_of([&] { writer.GetTaskData(store->Task(0)); }), "Task data is not exist");
  EXPECT_EQ(writer.GetTaskData(store->Task(1)).name, "/ok2");
  EXPECT_EQ(writer.GetTaskData(store->Task(2)).name, "/bad");
}

TEST_F(CloudParallelWriterTest, TaskDataOfAnUnknownTaskIsRefused) {
  CCloudParallelWriter writer(store, std::nullopt);
  // Started on the store directly, so the writer has no record of the task. The object is absent,
  // but that failure stays inside the task because nobody waits for it.
  const auto task = store->ReadObject("/none", object_bytes(""));
  EXPECT_EQ(what_of([&] { writer.GetTaskData(task); }), "Task data is not exist");
}

TEST_F(CloudParallelWriterTest, WriteDateSendsUploadsThroughTheVersionedStoreButNotCopies) {
  // The copy needs an existing source; otherwise its task would fail with "Object not found: /src"
  // and Flush would throw.
  store->put("/src", {'s'});
  CCloudParallelWriter writer(store, util::CDateTime(1700000000));
  writer.Upload("/v", object_bytes("v"));
  writer.Copy("/src", "/dst");
  writer.Flush();
  EXPECT_EQ(store->count(op_t::write_versioned), 1u);
  EXPECT_EQ(store->count(op_t::write), 0u);
  EXPECT_EQ(store->count(op_t::copy), 1u);
  ASSERT_EQ(store->writeDates.size(), 1u);
  EXPECT_EQ(store->writeDates[0]->GetTime(), 1700000000);
}

TEST_F(CloudParallelWriterTest, LimitZeroActsAsOne) {
  store->limit = 0;
  CCloudParallelWriter writer(store, std::nullopt);
  EXPECT_EQ(writer.GetLimit(), 1u);
  // Writes complete at once here, so the second Upload finds the single place already free for
  // collection.
  writer.Upload("/a", object_bytes("1"));
  writer.Upload("/b", object_bytes("2"));
  writer.Flush();
  EXPECT_TRUE(store->has_object("/b"));
}

TEST_F(CloudParallelWriterTest, FlushWithNothingPendingReturnsAndDestructionAfterFlushWarnsNothing) {
  // Created outside the inner block so that it still captures what the writer's destructor logs at
  // the end of that block.
  log_capture_t log;
  {
    CCloudParallelWriter writer(store, std::nullopt);
    writer.Flush();
    writer.Upload("/a", object_bytes("1"));
    writer.Flush();
  }
  EXPECT_EQ(stgtest::count_of(log.text(), "Cloud file writer was not flushed before finalization"), 0u);
}

TEST_F(CloudParallelWriterTest, DestructionWithPendingTasksWarnsWaitsAndLogsFailuresWithoutThrowing) {
  log_capture_t log;
  store->holdWrites = true;
  store->fail_on("/bad");
  {
    auto writer = std::make_unique<CCloudParallelWriter>(store, std::nullopt);
    writer->Upload("/good", object_bytes("g"));
    writer->Upload("/bad", object_bytes("b"));
    // The destructor blocks until the held tasks finish, so another thread has to complete them.
    // The 20 ms delay gives the destructor time to start while both are still pending.
    std::thread finisher([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      store->complete_all();
    });
    writer.reset();
    finisher.join();
  }
  EXPECT_TRUE(store->has_object("/good"));
  EXPECT_EQ(stgtest::count_of(log.text(), "Cloud file writer was not flushed before finalization"), 1u);
  EXPECT_EQ(stgtest::count_of(log.text(), "Failed to finalize cloud block writer"), 1u);
  EXPECT_EQ(stgtest::count_of(log.text(), "Injected store failure: /bad"), 1u);
}

// Many threads upload through one writer with a small limit while the
// store completes tasks on its own thread: every object arrives, the
// limit is never exceeded and nothing is left pending.
TEST(CloudParallelWriterStressTest, ManyThreadsUploadThroughOneWriter) {
  auto store = std::make_shared<memory_object_store_t>(3);
  store->holdWrites = true;
  auto writer = std::make_shared<CCloudParallelWriter>(store, std::nullopt);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> maxPending{0};
  std::thread completer([&] {
    while (!stop) {
      // The writer's lock is held through its waits, so this side looks
      // only at the store: tasks started and not completed.
      std::uint64_t running = 0;
      // tasks() returns a copy of the list, so uploads started meanwhile do not disturb the loop.
      // Held writes are completed by this thread alone, so none of them finishes between the count
      // and the Complete calls.
      for (const auto& task : store->tasks()) running += task->IsDone() ? 0 : 1;
      // This thread is the sole writer of maxPending, so the separate compare and store cannot
      // lose a larger value.
      if (running > maxPending) maxPending = running;
      for (const auto& task : store->tasks()) task->Complete();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Names repeat within a thread but not across threads: thread 0 writes /t0/3 for i = 3,
        // 13, 23, 33 and 43, which often meets its own pending upload.
        const std::string name = "/t" + std::to_string(t) + "/" + std::to_string(i % 10);
        writer->Upload(name, object_bytes(name + ":" + std::to_string(i)));
        if (i % 7 == 0) writer->ReadObject(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  store->holdWrites = false;
  std::thread flusher([&] { writer->Flush(); });
  flusher.join();
  // Set after the flush has ended, because the completer is what finishes the held writes Flush
  // waits for.
  stop = true;
  completer.join();
  EXPECT_EQ(writer->GetPendingCount(), 0u);
  EXPECT_LE(maxPending.load(), 3u);
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 10; ++k) {
      const std::string name = "/t" + std::to_string(t) + "/" + std::to_string(k);
      // The last write of key k has i = 40 + k, so /t0/3 must end as "/t0/3:43". An earlier value
      // would mean that two uploads of one name were applied out of order.
      EXPECT_EQ(object_text(std::make_shared<object_data_t>(store->object(name))), name + ":" + std::to_string(40 + k));
    }
  }
}

}  // namespace
}  // namespace cloudclientlib
