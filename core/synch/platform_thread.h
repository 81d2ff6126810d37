// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/synch/thread.h"

namespace synch {

// The platform thread under a thread_t, one half per build
// (thread_posix.cpp, thread_win.cpp). It keeps track of whether it has
// been joined, so that a thread joined by terminate() is never joined or
// detached again (both would touch a released handle).
class platform_thread_t {
 public:
  // Starts the thread with its own copy of the record. A platform that
  // refuses a thread throws its resource error and nothing runs.
  explicit platform_thread_t(const thread_t::thread_exec_proc_t& record);
  // A thread never joined is let go and ends on its own.
  ~platform_thread_t();
  platform_thread_t(const platform_thread_t&) = delete;
  platform_thread_t& operator=(const platform_thread_t&) = delete;

  std::uint64_t native_id() const;
  // Without a time limit. On the thread itself: EDEADLK, nothing joined.
  void join();
  // A thread already joined has ended: there is nothing left to cancel.
  // "Failed to terminate thread %1".
  void cancel_and_join();

 private:
  struct state_t;
  std::unique_ptr<state_t> m_state;
};

// What a new thread does for its platform before the procedure runs, on
// the thread itself: the Windows build names it after its role.
void on_platform_thread_start(const std::string& role);

}  // namespace synch
