// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <future>
#include <memory>
#include <thread>

#include "core/synch/mta_lock.h"

namespace mtaapttest {

// Holds the MTA lock on a thread of its own from construction until released.
class lock_holder_t {
 public:
  explicit lock_holder_t(std::shared_ptr<synch::CMtaLock> lock) {
    std::promise<void> taken;
    auto takenFuture = taken.get_future();
    m_thread = std::thread([lock = std::move(lock), &taken, release = m_release.get_future()]() mutable {
      const synch::CMtaLockGuard guard(lock);
      taken.set_value();
      release.wait();
    });
    takenFuture.wait();
  }
  ~lock_holder_t() { Release(); }
  lock_holder_t(const lock_holder_t&) = delete;
  lock_holder_t& operator=(const lock_holder_t&) = delete;

  void Release() {
    if (!m_thread.joinable()) return;
    m_release.set_value();
    m_thread.join();
  }

 private:
  std::promise<void> m_release;
  std::thread m_thread;
};

}  // namespace mtaapttest
