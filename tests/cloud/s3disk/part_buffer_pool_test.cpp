// SPDX-License-Identifier: GPL-3.0-or-later
// The part buffer pool: a bounded number of buffers, handed out again last
// freed first with their room kept, given back from other threads.
#include "cloud/s3disk/part_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace s3disk_test {
namespace {

using disklib::amazon_s3::CPartBufferPool;

TEST(PartBufferPool, HandsOutAtMostItsCapacityAndReusesTheLastBufferReleasedWithItsRoom) {
  CPartBufferPool pool(2);
  auto a = pool.Acquire(1000);
  auto b = pool.Acquire(1000);
  ASSERT_TRUE(a && b);
  EXPECT_GE(a->capacity(), 1000u);
  EXPECT_TRUE(a->empty());
  EXPECT_FALSE(pool.Acquire(1000));
  a->resize(700, 'x');
  const char* room = a->data();
  pool.Release(a);
  pool.Release(b);
  auto again = pool.Acquire(1000);
  EXPECT_EQ(again, b);
  auto first = pool.Acquire(1000);
  EXPECT_EQ(first, a);
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(first->data(), room);
  EXPECT_EQ(pool.GetAllocated(), 2u);
  // Clear frees what is back; a buffer still out stays counted.
  pool.Release(first);
  pool.Clear();
  EXPECT_EQ(pool.GetAllocated(), 1u);
  EXPECT_TRUE(pool.Acquire(1000));
  EXPECT_FALSE(pool.Acquire(1000));
}

// One writer takes buffers while upload threads give them back in any order:
// never more than the capacity out, no buffer handed out twice at once.
TEST(PartBufferPool, StressOneTakerManyReturnersKeepTheBound) {
  constexpr std::uint64_t kCapacity = 4;
  constexpr int kRounds = 20000;
  CPartBufferPool pool(kCapacity);
  std::mutex lock;
  std::condition_variable changed;
  std::deque<CPartBufferPool::buffer_t> uploading;
  std::set<const void*> out;
  std::uint64_t released = 0;
  bool done = false;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> returners;
  for (int t = 0; t < 3; ++t) {
    returners.emplace_back([&] {
      for (;;) {
        CPartBufferPool::buffer_t buffer;
        {
          std::unique_lock guard(lock);
          changed.wait(guard, [&] { return !uploading.empty() || done; });
          if (uploading.empty()) return;
          buffer = uploading.front();
          uploading.pop_front();
          out.erase(buffer.get());
        }
        pool.Release(buffer);
        {
          const std::lock_guard guard(lock);
          ++released;
        }
        changed.notify_all();
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    CPartBufferPool::buffer_t buffer;
    for (;;) {
      // Read before trying: a release after it wakes the wait below even
      // when it comes before the wait begins.
      std::uint64_t seen = 0;
      {
        const std::lock_guard guard(lock);
        seen = released;
      }
      if ((buffer = pool.Acquire(64))) break;
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return released != seen; });
    }
    buffer->push_back(static_cast<char>(i));
    {
      const std::lock_guard guard(lock);
      if (!out.insert(buffer.get()).second) ++overlaps;
      uploading.push_back(buffer);
    }
    changed.notify_all();
    EXPECT_LE(pool.GetAllocated(), kCapacity);
  }
  {
    // Under the lock: a returner between its check and its wait would miss it.
    const std::lock_guard guard(lock);
    done = true;
  }
  changed.notify_all();
  for (auto& thread : returners) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(pool.GetAllocated(), kCapacity);
}

}  // namespace
}  // namespace s3disk_test
