// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/win/unnamed_semaphore.h"
#include "core/win/win_event.h"
#include "core/win/win_handle.h"
#include "core/win/windows_api.h"
#include "tests/support/time_bounds.h"

namespace {

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

std::string WhatOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(WinHandle, NullAndInvalidValueAreBothUnset) {
  for (const HANDLE unset : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    win::win_handle_t holder(unset);
    EXPECT_EQ(WhatOf([&] { holder.Get(); }), "Handle object is not initialized.");
    EXPECT_NO_THROW(holder.CheckNotInitialized());
    holder.Close();
    EXPECT_FALSE(holder.IsSet());
  }
}

TEST(WinHandle, ClosesItsHandleOnceAndRefusesASecond) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    win::win_handle_t holder(event);
    EXPECT_EQ(holder.Get(), event);
    EXPECT_EQ(WhatOf([&] { holder.CheckNotInitialized(); }), "Handle object is already initialized.");
    holder.Close();
    EXPECT_FALSE(IsOpen(event));
    holder.Close();
  }
  const HANDLE shared = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    auto first = win::make_shared_handle(shared);
    auto second = first;
    first.reset();
    EXPECT_TRUE(IsOpen(shared));
  }
  EXPECT_FALSE(IsOpen(shared)) << "the last reference closes it";
}

TEST(WinEvent, InfiniteWaitsAreCappedAtTwentyOneDays) {
  EXPECT_EQ(win::capped_wait_ms(INFINITE), 1814400000u);
  EXPECT_EQ(win::capped_wait_ms(INFINITE - 1), INFINITE - 1);
  EXPECT_EQ(win::capped_wait_ms(0), 0u);
  win::win_event_t set(true);
  EXPECT_TRUE(set.Wait(INFINITE));
}

TEST(WinEvent, ManualStaysSetAutoReleasesOneWaitPerSet) {
  win::win_event_t manual(false);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  win::win_event_t automatic;
  automatic.Create(false, false);
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
}

TEST(WinEvent, TimedWaitEndsWhenAnotherThreadSets) {
  win::win_event_t event(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(static_cast<std::uint32_t>(testsupport::bound_ms(10))));
  setter.join();
}

TEST(WinEvent, RecreatingClosesTheOldHandleOnlyOnceTheNewExists) {
  win::win_event_t event(true);
  const HANDLE old = event.GetHandle();
  event.Create(true, false);
  EXPECT_NE(event.GetHandle(), old);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_FALSE(event.Wait(0));
}

TEST(WinEvent, OperationsWithoutAnEventNameWhatFailed) {
  win::win_event_t none;
  EXPECT_EQ(WhatOf([&] { none.Set(); }),
            "Handle object is not initialized.\nCannot set an event object to the signaled state.");
  EXPECT_EQ(WhatOf([&] { none.Reset(); }),
            "Handle object is not initialized.\nCannot set an event object to the unsignaled state.");
  EXPECT_EQ(WhatOf([&] { none.Wait(0); }), "Handle object is not initialized.");
}

TEST(WinEvent, WaitForAnyAnswersTheFirstSignalledOrTimeOut) {
  win::win_event_t first(false), second(false);
  EXPECT_EQ(win::wait_for_any_event(first.GetHandle(), second.GetHandle(), 0), -1);
  second.Set();
  EXPECT_EQ(win::wait_for_any_event(first.GetHandle(), second.GetHandle(), 0), 1);
  first.Set();
  EXPECT_EQ(win::wait_for_any_event(first.GetHandle(), second.GetHandle(), 0), 0) << "both: the first";
  try {
    win::wait_for_any_event(nullptr, nullptr, 0);
    ADD_FAILURE();
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_EQ(e.get_lines()[1].text, "Failed to wait for multiple events");
    EXPECT_EQ(e.get_code(), ERROR_INVALID_HANDLE);
  }
}

TEST(UnnamedSemaphore, ReadersExcludeEachOtherAsWritersDo) {
  auto semaphore = std::make_shared<synch::CUnnamedSemaphore>();
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          RSynchronize scope(semaphore);
          most = std::max(most.load(), ++inside);
          std::this_thread::yield();
          --inside;
        } else {
          WSynchronize scope(semaphore);
          most = std::max(most.load(), ++inside);
          std::this_thread::yield();
          --inside;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
