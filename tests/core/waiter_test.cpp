// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/platform_exceptions.h"
#include "tests/support/exception_text.h"

namespace {

// Checks how the waiter numbers, guards and waits on its set. Event i is answered as i + 2,
// because two triggers of the waiter's own come first in the set. GetSignaler hands out an event's
// signaler, notify sets or clears it, and Wait blocks until a trigger is set or the time-out ends
// the round. Wait leaves a fired trigger set, so a later call gives the same answer.
TEST(Waiter, WaitAnswersTheLowestFiredTriggerInTheSetsNumbering) {
  const struct {
    std::vector<std::int32_t> fired;
    // The order of firing doesn't matter: {3, 0} fires event 3 first, yet the answer is 0 + 2 = 2.
    std::uint64_t answer;
  } cases[] = {
      {{0}, 2},
      {{2, 1}, 3},
      {{3}, 5},
      {{3, 0}, 2},
  };
  for (const auto& c : cases) {
    const auto waiter = synch::CWaiter::Create(4);
    for (const std::int32_t i : c.fired) waiter->GetSignaler(i)->notify(true);
    EXPECT_EQ(waiter->Wait(), c.answer);
    EXPECT_EQ(waiter->Wait(), c.answer) << "the set is not changed";
  }
}

TEST(Waiter, ASignalerBeyondTheSetIsRefused) {
  const auto waiter = synch::CWaiter::Create(2);
  // Two events and the waiter's two triggers make 4, so index 2 becomes ID 4, one past the last
  // valid ID, 3.
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { waiter->GetSignaler(2); }),
            "Atomic trigger ID exceeds number of registered triggers. ID: [4]. Number of registered triggers: [4].");
  // Below the events lie the waiter's own triggers: a signaler there would fire them.
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { waiter->GetSignaler(-1); }),
            "Atomic trigger ID exceeds number of registered triggers. ID: [1]. Number of registered triggers: [4].");
  // Index -3 becomes ID -1, below the whole set; it must not pass as a huge unsigned number.
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { waiter->GetSignaler(-3); }),
            "Atomic trigger ID exceeds number of registered triggers. ID: [-1]. Number of registered triggers: [4].");
}

TEST(Waiter, ASignalFromAnotherThreadEndsTheWait) {
  const auto waiter = synch::CWaiter::Create(3);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The answer is the same if this runs before Wait blocks, since the trigger stays set.
    waiter->GetSignaler(1)->notify(true);
  });
  EXPECT_EQ(waiter->Wait(), 3u);
  signaller.join();
}

TEST(Waiter, ARoundWithoutASignalIsATimeOut) {
  synch::CWaiter waiter(1, 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::what_of<exc::CTimeIsOutExc>([&] { waiter.Wait(); }),
            exc::CTimeIsOutExc(30).what());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  // A trigger fired and cleared before the wait is no answer either.
  const auto signaler = waiter.GetSignaler(0);
  signaler->notify(true);
  signaler->notify(false);
  EXPECT_THROW(waiter.Wait(), exc::CTimeIsOutExc);
}

// Signals from many threads at once: every wait wakes for one that was
// really fired, and the last wait sees the lowest of them all.
TEST(Waiter, StressSignalsFromManyThreadsAreNeverLost) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 50; ++round) {
    const auto waiter = synch::CWaiter::Create(kThreads * 2);
    std::vector<std::thread> signallers;
    for (int t = 0; t < kThreads; ++t) {
      signallers.emplace_back([&, t] {
        if ((t + round) % 2 == 0) std::this_thread::yield();
        // Thread t fires event 2t + 1, so the possible answers are 3, 5, 7 and 9.
        waiter->GetSignaler(2 * t + 1)->notify(true);
      });
    }
    const std::uint64_t first = waiter->Wait();
    EXPECT_TRUE(first >= 3 && first % 2 == 1 && first <= 2 * kThreads + 1) << first;
    for (auto& signaller : signallers) signaller.join();
    // After the joins all four events are set, and event 1 gives 3.
    EXPECT_EQ(waiter->Wait(), 3u);
  }
}

}  // namespace
