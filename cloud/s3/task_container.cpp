// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/task_container.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace pplx_utils {

namespace {

// Waiting on an ended task observes it: a failed one throws here.
bool HasEnded(const pplx::task<void>& task) {
  // Tested first so that the wait below has nothing to block on.
  if (!task.is_done()) return false;
  task.wait();
  return true;
}

}  // namespace

void WaitForAnySuccess(const std::vector<pplx::task<void>>& tasks) {
  if (tasks.empty()) throw pplx::invalid_operation("WaitForAnySuccess cannot wait on an empty list of tasks.");
  struct state_t {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t ended = 0;
    bool succeeded = false;
    std::exception_ptr failure;
  };
  // Shared with the continuations, since this function returns at the first success while others
  // may still have to run and touch the state.
  const auto state = std::make_shared<state_t>();
  for (const pplx::task<void>& task : tasks) {
    task.then([state](const pplx::task<void>& ended) {
      bool completed = false;
      std::exception_ptr failure;
      try {
        // A cancelled task does not throw but yields another status, so it counts as ended,
        // neither as success nor as failure.
        completed = ended.wait() == pplx::completed;
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard guard(state->lock);
      ++state->ended;
      state->succeeded = state->succeeded || completed;
      if (failure && !state->failure) state->failure = failure;
      state->changed.notify_all();
    });
  }
  std::unique_lock guard(state->lock);
  // With three tasks, one failed and one cancelled give ended = 2, so the wait goes on; if the
  // third succeeds, the earlier failure is dropped.
  state->changed.wait(guard, [&] { return state->succeeded || state->ended == tasks.size(); });
  if (!state->succeeded && state->failure) std::rethrow_exception(state->failure);
}

void RemoveDoneTasks(std::vector<pplx::task<void>>& tasks) {
  // Running tasks gather at the front; every task is tested once.
  auto front = tasks.begin();
  auto back = tasks.end();
  while (front != back) {
    if (!HasEnded(*front)) {
      ++front;
      continue;
    }
    do {
      --back;
    } while (back != front && HasEnded(*back));
    if (back == front) break;
    // For running R and ended E, [R1, E, R2, E] becomes [R1, R2, E, E]: back passes the last E,
    // stops at R2 and swaps it forward, and the tail is erased.
    std::swap(*front, *back);
    ++front;
  }
  tasks.erase(front, tasks.end());
}

}  // namespace pplx_utils
