// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "core/synch/mta_lock.h"

namespace backup::mta {

// A locked forward: runs `call` with the MTA lock held and returns its result unchanged; its
// exceptions pass through and the lock is released on every path.
template <class Call>
decltype(auto) LockedCall(const std::shared_ptr<synch::CMtaLock>& lock, Call&& call) {
  synch::CMtaLockGuard guard(lock);
  return std::forward<Call>(call)();
}

// Logs a proxy's failure to take the MTA lock in its destructor; an empty text logs nothing.
void LogDestroyFailure(const char* text, const std::exception& e) noexcept;

// The destructor body of every proxy: drops the given references in order while the MTA lock is
// held, so that a wrapped object whose last reference this was is destroyed under the lock. When
// the lock cannot be taken the references stay for the members' own release (without the lock)
// and `failText` is logged. Never throws.
template <class... Ptr>
void ReleaseUnderLock(const std::shared_ptr<synch::CMtaLock>& lock, const char* failText, Ptr&... ptrs) noexcept {
  try {
    synch::CMtaLockGuard guard(lock);
    (ptrs.reset(), ...);
  } catch (const std::exception& e) {
    LogDestroyFailure(failText, e);
  } catch (...) {
    // Nothing to report: the members are released without the lock.
  }
}

}  // namespace backup::mta
