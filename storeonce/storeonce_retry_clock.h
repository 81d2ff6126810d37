// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

// The clock and sleep of the StoreOnce client's retry waits. Tests replace
// them to see the waits without waiting; an empty function stands for the
// steady clock and a plain sleep of the calling thread.
namespace storeonce {

struct retry_clock_t {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;
};
// Returns the clock in place before.
retry_clock_t SetRetryClock(retry_clock_t clock);

std::chrono::steady_clock::time_point RetryNow();
void RetrySleep(std::chrono::seconds duration);

}  // namespace storeonce
