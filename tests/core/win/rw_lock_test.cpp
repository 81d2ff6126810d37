// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/time_bounds.h"

namespace {

// Checks that CRwLock admits readers together and keeps a writer out, that its fallback admits one
// reader at a time, and that locks made in parallel share one function lookup. Threads hold a lock
// until a release flag is set, while the main thread watches counters. The helper below polls a
// condition every millisecond and gives up with false once its time bound has passed.
bool Eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(RwLock, TwoReadersHoldItAtOnceWhileAWriterWaits) {
  auto lock = synch::CRwLock::Create();
  ASSERT_TRUE(lock->UsesSlimLock()) << "the system has slim reader/writer locks";
  std::atomic<int> readers{0};
  std::atomic<bool> release{false};
  std::atomic<bool> written{false};
  auto reader = [&] {
    // Held until release is set, so a count of 2 proves that both readers were inside together.
    RSynchronize scope(lock);
    ++readers;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread first(reader), second(reader);
  ASSERT_TRUE(Eventually([&] { return readers == 2; })) << "the second reader waited for the first";
  std::thread writer([&] {
    WSynchronize scope(lock);
    written = true;
  });
  // Gives the writer time to get in wrongly. A slow thread start cannot fail the check, only hide
  // a mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written) << "a writer waits for both readers";
  // Must come before the joins, since the readers loop until they see it.
  release = true;
  first.join();
  second.join();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(RwLock, FallbackSerialisesReaders) {
  // The tag selects the fallback even where the system has slim locks.
  auto lock = std::make_shared<synch::CRwLock>(synch::CRwLock::fallback_t{});
  EXPECT_FALSE(lock->UsesSlimLock());
  std::atomic<int> readers{0};
  std::atomic<bool> release{false};
  std::thread first([&] {
    RSynchronize scope(lock);
    ++readers;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(Eventually([&] { return readers == 1; }));
  std::thread second([&] {
    RSynchronize scope(lock);
    ++readers;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readers.load(), 1) << "the second reader waits for the first";
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(readers.load(), 2);
}

TEST(RwLock, LocksMadeOnEightThreadsAtOnceResolveTheFunctionsOnce) {
  // A resolver of the test's own, so locks made elsewhere do not add to its count.
  synch::slim_lock_resolver_t resolver;
  EXPECT_EQ(resolver.LookupCount(), 0u);
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<synch::CRwLock>> locks(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it; each thread fills its
    // own slot.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      locks[i] = std::make_shared<synch::CRwLock>(resolver);
    });
  }
  // Lets the waiting threads go together, so that their first lookups can collide.
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(resolver.LookupCount(), 1u);
  for (const auto& lock : locks) {
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->UsesSlimLock()) << "none fell back to a semaphore";
    // Takes each lock once to show that it works.
    WSynchronize scope(lock);
  }
}

}  // namespace
