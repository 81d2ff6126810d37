// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Linux only: for a test that must see another thread of its process come to
// a wait it cannot leave by itself (a bound reached, a reply held), where the
// code under test tells of no such moment. A thread blocked in a wait sleeps
// in the kernel until it is woken, so a test that waits for this always sees
// it; a thread that does not wait is seen sleeping only for the moments it
// passes through a contended lock, so the test's checks of what the thread
// has done so far catch it all but always, however slow the machine.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/time_bounds.h"

namespace testsupport {

// The kernel's id of the calling thread.
inline std::int64_t current_thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

// The state letter of a thread of this process ("R", "S", ...); empty once it ended.
inline std::string thread_state(std::int64_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold spaces and parentheses of its own.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

// Until the thread sleeps in the kernel (true), `done` holds or the thread
// ended (false), or the bound passed (false).
inline bool wait_until_sleeping(std::int64_t id, const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return false;
    const std::string state = thread_state(id);
    if (state.empty()) return false;
    if (state == "S") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace testsupport
