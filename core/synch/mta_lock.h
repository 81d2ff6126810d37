// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>

namespace synch {

// The lock of a multi-threaded apartment: one recursive mutex, held by a
// shared pointer that the apartment, its invoke thread, its commands and its
// proxies share. Commands run on the invoke thread and direct calls through
// the proxies both hold it, so they never overlap; a holder may take it
// again. It is taken only through CMtaLockScope.
class CMtaLock {
 public:
  CMtaLock() = default;
  // Copying is refused at run time: "MTA lock copy constructor is disabled."
  // and "MTA lock copy operator is disabled.".
  CMtaLock(const CMtaLock& other);
  CMtaLock& operator=(const CMtaLock& other);

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // Takes it only when that needs no wait: a test's probe learns for sure whether another thread
  // holds it.
  bool TryLock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds the MTA lock, and the lock object alive, from construction to
// destruction. A failure to lock is thrown; a failure to unlock is logged
// ("Unable to unlock MTA.") and swallowed.
class CMtaLockScope {
 public:
  explicit CMtaLockScope(const std::shared_ptr<CMtaLock>& lock);
  ~CMtaLockScope();
  CMtaLockScope(const CMtaLockScope&) = delete;
  CMtaLockScope& operator=(const CMtaLockScope&) = delete;

 private:
  std::shared_ptr<CMtaLock> m_lock;
};

// The name the apartment and its proxies use for the scope.
using CMtaLockGuard = CMtaLockScope;

}  // namespace synch
