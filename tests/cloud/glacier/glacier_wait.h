// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tests/support/time_bounds.h"

namespace glaciertest {

// The task's result, waited for at most `seconds` (stretched under
// sanitizers); a task still running then fails the wait instead of hanging
// the test, and is still observed when it fails later. The end of the task is signalled through a mutex, so that what
// the task's threads wrote is seen by the waiting thread (polling the
// task's state would not order it).
template <class T>
T Wait(pplx::task<T> task, int seconds = 20) {
  struct state_t {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };
  const auto state = std::make_shared<state_t>();
  task.then([state](pplx::task<T> ended) {
    try {
      ended.wait();
    } catch (...) {
    }
    std::lock_guard guard(state->lock);
    state->done = true;
    state->ended.notify_all();
  });
  std::unique_lock guard(state->lock);
  if (!state->ended.wait_for(guard, testsupport::seconds_bound(seconds), [&] { return state->done; }))
    throw std::runtime_error("the task did not complete in time");
  return task.get();
}

}  // namespace glaciertest
