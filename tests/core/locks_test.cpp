// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/locks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/core/core_log_capture.h"

namespace {

// Counts the calls of each side.
class counting_lock_t : public synch::CAbstractLock {
 public:
  void LockRead() override { ++readLocks; }
  void UnlockRead() override { ++readUnlocks; }
  void LockWrite() override { ++writeLocks; }
  void UnlockWrite() override { ++writeUnlocks; }
  int readLocks = 0, readUnlocks = 0, writeLocks = 0, writeUnlocks = 0;
};

// Locking is inherited and works; only the unlocks throw. One throws a standard exception and the
// other the project's own, so a scope's destructor meets both kinds.
class failing_unlock_t : public synch::CAbstractLock {
 public:
  void UnlockRead() override { throw std::runtime_error("unlock refused"); }
  void UnlockWrite() override { throw exc::runtime_exc_t("write unlock refused"); }
};

TEST(Locks, NullLockIsRefusedBeforeAnythingIsLocked) {
  std::shared_ptr<synch::CAbstractLock> none;
  try {
    RSynchronize scope(none);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Failed to synchronize {null} object");
  }
  EXPECT_THROW(WSynchronize scope(none), exc::runtime_exc_t);
}

TEST(Locks, ScopesTakeTheirOwnSideAndKeepTheLockAlive) {
  auto lock = std::make_shared<counting_lock_t>();
  std::weak_ptr<counting_lock_t> weak = lock;
  {
    // The read scope is on the heap so that it can be ended by hand while the write scope still
    // lives.
    auto held = std::make_unique<RSynchronize>(lock);
    WSynchronize write(lock);
    // From here the two scopes are the only owners.
    lock.reset();
    EXPECT_FALSE(weak.expired()) << "a scope must keep its lock alive";
    // This is an owner too, but it is declared after the write scope and so destroyed before it.
    // The write scope then drops the last reference at the end of the block.
    auto counts = weak.lock();
    EXPECT_EQ(counts->readLocks, 1);
    EXPECT_EQ(counts->writeLocks, 1);
    EXPECT_EQ(counts->readUnlocks + counts->writeUnlocks, 0);
    held.reset();
    EXPECT_EQ(counts->readUnlocks, 1);
  }
  EXPECT_TRUE(weak.expired());
}

TEST(Locks, PlainAbstractLockNeverBlocks) {
  auto lock = std::make_shared<synch::CAbstractLock>();
  WSynchronize a(lock);
  // If the base class really locked without recursion, this line would hang instead of failing.
  WSynchronize b(lock);
  RSynchronize c(lock);
  SUCCEED();
}

TEST(Locks, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  auto lock = synch::create_critical_section();
  std::atomic<int> otherGot{0};
  // Declared outside the block because it can be joined only after the outer scope has ended; a
  // join inside would deadlock.
  std::thread other;
  {
    WSynchronize outer(lock);
    {
      WSynchronize inner(lock);
      RSynchronize read(lock);
    }
    other = std::thread([&] {
      RSynchronize scope(lock);  // readers do not share it either
      otherGot = 1;
    });
    // On a slow machine the sleep may be too short to catch a broken lock, but it cannot cause a
    // false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(otherGot.load(), 0) << "the outer scope still holds the lock";
  }
  other.join();
  EXPECT_EQ(otherGot.load(), 1);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search moves on by one character, so overlapping matches count as well.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Locks, UnlockFailureIsLoggedOnceAndSwallowed) {
  auto lock = std::make_shared<failing_unlock_t>();
  {
    test::core_log_capture_t log;
    // The throw comes at the closing brace, out of the scope's destructor. Destructors are
    // noexcept by default, so an escaping exception would end the process.
    EXPECT_NO_THROW({ WSynchronize scope(lock); });
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "Failed to destroy WSynchronize"), 1u) << text;
    EXPECT_EQ(count_of(text, "write unlock refused"), 1u) << text;
    EXPECT_EQ(count_of(text, "An exception was thrown from thread ["), 1u) << text;
  }
  {
    test::core_log_capture_t log;
    EXPECT_NO_THROW({ RSynchronize scope(lock); });
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "Failed to destroy RSynchronize"), 1u) << text;
    EXPECT_EQ(count_of(text, "unlock refused"), 1u) << text;
  }
  // Only the local pointer is left, so the failed unlock did not leak the scope's reference.
  EXPECT_EQ(lock.use_count(), 1);
}

// Many threads count under nested scopes: no increment may be lost.
TEST(Locks, StressCriticalSectionSerialisesNestedScopes) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 5000;
  auto lock = synch::create_critical_section();
  // Not atomic on purpose: if two threads got in at once, increments could be lost and the total
  // would show it.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding t makes neighbouring threads take different branches in the same round: at i = 0
        // thread 0 nests two scopes and thread 1 takes a single one.
        if ((i + t) % 2 == 0) {
          WSynchronize outer(lock);
          RSynchronize inner(lock);
          ++counter;
        } else {
          RSynchronize scope(lock);
          ++counter;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 16 threads of 5000 rounds make 80000.
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
