// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_retry_clock.h"

#include <mutex>
#include <thread>
#include <utility>

namespace storeonce {
namespace {

std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

retry_clock_t& Clock() {
  static retry_clock_t clock;
  return clock;
}

}  // namespace

retry_clock_t SetRetryClock(retry_clock_t clock) {
  std::lock_guard<std::mutex> guard(ClockLock());
  return std::exchange(Clock(), std::move(clock));
}

std::chrono::steady_clock::time_point RetryNow() {
  std::function<std::chrono::steady_clock::time_point()> now;
  {
    std::lock_guard<std::mutex> guard(ClockLock());
    now = Clock().now;
  }
  return now ? now() : std::chrono::steady_clock::now();
}

void RetrySleep(std::chrono::seconds duration) {
  std::function<void(std::chrono::seconds)> sleep;
  {
    std::lock_guard<std::mutex> guard(ClockLock());
    sleep = Clock().sleep;
  }
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace storeonce
