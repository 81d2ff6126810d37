// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>

#include "tests/support/time_bounds.h"

// A latch for tests that start several threads at once. std::latch is not
// used: the Windows cross compiler's library waits on it without a futex, and
// there a count-down that lands between a waiter's check and its wait is lost,
// so now and then the last threads never wake. This one waits under its mutex,
// and a wait is bounded, so a thread that never arrives fails the test.
namespace testsupport {

class start_latch_t {
 public:
  explicit start_latch_t(std::size_t count) : m_count(count) {}
  start_latch_t(const start_latch_t&) = delete;
  start_latch_t& operator=(const start_latch_t&) = delete;

  void count_down() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count > 0 && --m_count == 0) m_opened.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_opened.wait_for(lock, seconds_bound(60), [this] { return m_count == 0; }))
      throw std::runtime_error("start latch: not every thread arrived");
  }

  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  std::size_t m_count;
};

}  // namespace testsupport
