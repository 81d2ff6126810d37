#pragma once

#include <pplx/pplxtasks.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/time_bounds.h"

namespace glaciertest {

// The task's result, waited for at most `seconds` (stretched under
// sanitizers); a task still running then fails the wait instead of hanging
// the test.
template <class T>
T Wait(pplx::task<T> task, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(seconds);
  while (!task.is_done()) {
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the task did not complete in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return task.get();
}

}  // namespace glaciertest
