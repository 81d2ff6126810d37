// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/synch/native_lock.h"

namespace synch {

// A lock with read and write sides. The base itself never blocks: each
// operation does nothing.
class CAbstractLock {
 public:
  virtual ~CAbstractLock() = default;
  virtual void LockRead() {}
  virtual void UnlockRead() {}
  virtual void LockWrite() {}
  virtual void UnlockWrite() {}
};

// One recursive mutex serving both sides: readers do not share it, and the
// holder may take it again (every lock needs its unlock). In the Linux build
// failures throw posix::errno_exc_t; the Windows build's critical section
// reports none.
class CCriticalSection : public CAbstractLock {
 public:
  CCriticalSection();
  ~CCriticalSection() override;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void LockRead() override { Lock(); }
  void UnlockRead() override { Unlock(); }
  void LockWrite() override { Lock(); }
  void UnlockWrite() override { Unlock(); }

 private:
  void Lock();
  void Unlock();

  native_recursive_lock_t m_mutex;
};

std::shared_ptr<CCriticalSection> create_critical_section();

}  // namespace synch

// Holds the read side of a lock for the length of a scope, and the lock
// object itself alive with it.
class RSynchronize {
 public:
  explicit RSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock);
  ~RSynchronize();
  RSynchronize(const RSynchronize&) = delete;
  RSynchronize& operator=(const RSynchronize&) = delete;

 private:
  std::shared_ptr<synch::CAbstractLock> m_lock;
};

// Holds the write side of a lock for the length of a scope.
class WSynchronize {
 public:
  explicit WSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock);
  ~WSynchronize();
  WSynchronize(const WSynchronize&) = delete;
  WSynchronize& operator=(const WSynchronize&) = delete;

 private:
  std::shared_ptr<synch::CAbstractLock> m_lock;
};
