// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/singleton_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "tests/support/time_bounds.h"

namespace {

using ::testing::HasSubstr;

template <int N>
struct counted_t {
  counted_t() { ++made; }
  ~counted_t() { ++released; }
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> released{0};
  static void reset() {
    made = 0;
    released = 0;
  }
};

struct throws_once_t {
  throws_once_t() {
    if (++attempts == 1) throw std::runtime_error("constructor failed");
  }
  static inline int attempts = 0;
};

struct needs_other_t {
  needs_other_t() : other(util::CSingletonManager::GetSingleton<counted_t<7>>()) {}
  std::shared_ptr<counted_t<7>> other;
};

struct needs_itself_t {
  needs_itself_t() { util::CSingletonManager::GetSingleton<needs_itself_t>(); }
};

std::string get_trace(const std::string& type) { return "--tr:Failed to get singleton. Type: [" + type + "]"; }

// Runs the body with a manager that is always disposed at the end.
class SingletonManager : public ::testing::Test {
 protected:
  void TearDown() override {
    try {
      util::CSingletonManager::Dispose();
    } catch (const std::exception&) {
    }
  }
};

TEST_F(SingletonManager, RequestWithoutManagerFails) {
  try {
    util::CSingletonManager::GetSingleton<counted_t<1>>();
    FAIL();
  } catch (const util::CSingletonManagerIsNotInitializedExc& e) {
    EXPECT_EQ(std::string(e.what()), "Singleton manager is not initialized\n" + get_trace(typeid(counted_t<1>).name()));
  }
}

TEST_F(SingletonManager, OneInstancePerType) {
  util::CSingletonManager::Init();
  const auto a = util::CSingletonManager::GetSingleton<counted_t<1>>();
  const auto b = util::CSingletonManager::GetSingleton<counted_t<1>>();
  const auto c = util::CSingletonManager::GetSingleton<counted_t<2>>();
  EXPECT_EQ(a, b);
  EXPECT_NE(static_cast<void*>(a.get()), static_cast<void*>(c.get()));
}

TEST_F(SingletonManager, InitAndDisposeCycle) {
  util::CSingletonManager::Init();
  try {
    util::CSingletonManager::Init();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Singleton manager is already initialized");
  }
  try {
    util::CSingletonManager::InitChecked();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Singleton manager is already initialized\n--tr:Failed to init singleton manager");
  }
  counted_t<3>::reset();
  const auto kept = util::CSingletonManager::GetSingleton<counted_t<3>>();
  util::CSingletonManager::Dispose();
  try {
    util::CSingletonManager::Dispose();
    FAIL();
  } catch (const util::CSingletonManagerIsNotInitializedExc& e) {
    EXPECT_STREQ(e.what(), "Singleton manager is not initialized\n--tr:Failed to dispose singleton manager");
  }
  EXPECT_EQ(counted_t<3>::released.load(), 0) << "a held singleton outlives Dispose";
  util::CSingletonManager::Init();
  const auto fresh = util::CSingletonManager::GetSingleton<counted_t<3>>();
  EXPECT_NE(fresh, kept);
  EXPECT_EQ(counted_t<3>::made.load(), 2);
}

TEST_F(SingletonManager, FailedTypeStaysUncreatableWhileManagerLives) {
  util::CSingletonManager::Init();
  throws_once_t::attempts = 0;
  try {
    util::CSingletonManager::GetSingleton<throws_once_t>();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()), "constructor failed\n" + get_trace(typeid(throws_once_t).name()));
  }
  try {
    util::CSingletonManager::GetSingleton<throws_once_t>();
    FAIL();
  } catch (const util::CSingletonIsNotInitializedExc& e) {
    const std::string name = typeid(throws_once_t).name();
    EXPECT_EQ(std::string(e.what()), "Singleton is not created. Type: [" + name + "]\n" + get_trace(name));
  }
  EXPECT_EQ(throws_once_t::attempts, 1);
  util::CSingletonManager::Dispose();
  util::CSingletonManager::Init();
  EXPECT_NO_THROW(util::CSingletonManager::GetSingleton<throws_once_t>());
  EXPECT_EQ(throws_once_t::attempts, 2);
}

TEST_F(SingletonManager, ConstructorMayRequestOtherTypesButNotItself) {
  util::CSingletonManager::Init();
  const auto needs = util::CSingletonManager::GetSingleton<needs_other_t>();
  EXPECT_EQ(needs->other, util::CSingletonManager::GetSingleton<counted_t<7>>());
  try {
    util::CSingletonManager::GetSingleton<needs_itself_t>();
    FAIL();
  } catch (const util::CSingletonIsNotInitializedExc& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Singleton is not created. Type: ["));
  }
}

TEST_F(SingletonManager, HolderBracketsTheManager) {
  counted_t<4>::reset();
  {
    util::CSingletonManagerHolder holder;
    util::CSingletonManager::GetSingleton<counted_t<4>>();
    EXPECT_EQ(counted_t<4>::released.load(), 0);
    try {
      util::CSingletonManagerHolder second;
      FAIL();
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_THAT(e.what(), HasSubstr("--tr:Failed to init singleton manager"));
    }
  }
  EXPECT_EQ(counted_t<4>::released.load(), 1);
  EXPECT_THROW(util::CSingletonManager::GetSingleton<counted_t<4>>(), util::CSingletonManagerIsNotInitializedExc);
  {
    util::CSingletonManagerHolder holder;
    util::CSingletonManager::Dispose();
  }  // the holder's own Dispose fails quietly
}

// Its constructor runs while its creator holds the manager shared; it probes
// with requests of its own until one is refused.
struct prober_t {
  prober_t() {
    entered = true;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      try {
        util::CSingletonManager::GetSingleton<counted_t<5>>();
      } catch (const util::CSingletonManagerIsNotInitializedExc& e) {
        refusal = e.get_first_msg();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static inline std::atomic<bool> entered{false};
  static inline std::string refusal;
};

TEST_F(SingletonManager, RequestsFailAtOnceWhileDisposeWaits) {
  util::CSingletonManager::Init();
  std::shared_ptr<prober_t> prober;
  std::thread creator([&] { prober = util::CSingletonManager::GetSingleton<prober_t>(); });
  while (!prober_t::entered) std::this_thread::yield();
  // Dispose now waits for the creator's request to leave.
  std::thread disposer([] { util::CSingletonManager::Dispose(); });
  creator.join();
  disposer.join();
  EXPECT_EQ(prober_t::refusal, "Singleton manager is locked for initializion");
  EXPECT_NE(prober, nullptr) << "the running request still completes";
  EXPECT_THROW(util::CSingletonManager::GetSingleton<counted_t<5>>(), util::CSingletonManagerIsNotInitializedExc);
}

// 16 threads race the first request of each of three types: each is made
// once, everyone gets the same object, and all go together when the
// holder's scope ends.
TEST_F(SingletonManager, StressConcurrentFirstUseCreatesOnce) {
  constexpr int kThreads = 16;
  counted_t<11>::reset();
  counted_t<12>::reset();
  counted_t<13>::reset();
  {
    util::CSingletonManagerHolder holder;
    std::vector<std::set<const void*>> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
          seen[t].insert(util::CSingletonManager::GetSingleton<counted_t<11>>().get());
          seen[t].insert(util::CSingletonManager::GetSingleton<counted_t<12>>().get());
          seen[t].insert(util::CSingletonManager::GetSingleton<counted_t<13>>().get());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(seen[0].size(), 3u);
    EXPECT_EQ(counted_t<11>::made.load(), 1);
    EXPECT_EQ(counted_t<12>::made.load(), 1);
    EXPECT_EQ(counted_t<13>::made.load(), 1);
    EXPECT_EQ(counted_t<11>::released.load() + counted_t<12>::released.load() + counted_t<13>::released.load(), 0);
  }
  EXPECT_EQ(counted_t<11>::released.load(), 1);
  EXPECT_EQ(counted_t<12>::released.load(), 1);
  EXPECT_EQ(counted_t<13>::released.load(), 1);
}

// Requests race Init and Dispose cycles: each either gets the instance or
// fails with one of the manager's own texts, never anything else.
TEST_F(SingletonManager, StressRequestsRaceInitAndDispose) {
  constexpr int kThreads = 16;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        try {
          if (util::CSingletonManager::GetSingleton<counted_t<21>>()) ++served;
        } catch (const util::CSingletonManagerIsNotInitializedExc& e) {
          const std::string first = e.get_first_msg();
          if (first != "Singleton manager is not initialized" &&
              first != "Singleton manager is locked for initializion")
            ++unexpected;
          std::this_thread::yield();
        } catch (...) {
          ++unexpected;
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    util::CSingletonManager::Init();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The first window stays open until a request is served: a slow
    // scheduler (wine, a loaded machine) may not run a requester in 200 us.
    const auto limit = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
    while (i == 0 && served == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    util::CSingletonManager::Dispose();
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(served.load(), 0);
}

}  // namespace
