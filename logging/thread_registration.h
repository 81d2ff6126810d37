// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/thread_states.h"

namespace monitoring {

// Announces a thread in the log and registers it with the thread-state
// collection for as long as its body runs. Construct it first thing on the
// new thread and let it go when the body ends, normally or by an exception.
// The start line is written before the thread is registered and the finish
// line after it is unregistered, so no log lock is held under the
// collection's lock.
class thread_state_scope_t {
 public:
  // Writes "Thread started. Thread id: %1, parent id: %2, role: %3" while
  // the collection's thread events are on. Failures (allocation,
  // registration) are thrown.
  thread_state_scope_t(const std::string& role, std::uint64_t parentThreadId);
  // Writes "Thread finished. Role: '%1'." while thread events are on.
  ~thread_state_scope_t();
  thread_state_scope_t(const thread_state_scope_t&) = delete;
  thread_state_scope_t& operator=(const thread_state_scope_t&) = delete;

  const std::shared_ptr<CThreadState>& GetState() const { return m_state; }

 private:
  std::shared_ptr<CThreadState> m_state;
  std::shared_ptr<CThreadStatesCollection> m_collection;
};

}  // namespace monitoring

namespace logging {
// The name the thread wrapper uses.
using thread_registration_t = monitoring::thread_state_scope_t;
}  // namespace logging
