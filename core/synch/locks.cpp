// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/locks.h"

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"
#include "core/posix/errno_exc.h"

namespace synch {

CCriticalSection::CCriticalSection() {
  pthread_mutexattr_t attrs;
  int rc = pthread_mutexattr_init(&attrs);
  if (rc != 0) throw posix::errno_exc_t("Failed to create critical section", rc);
  rc = pthread_mutexattr_settype(&attrs, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&m_mutex, &attrs);
  pthread_mutexattr_destroy(&attrs);
  if (rc != 0) throw posix::errno_exc_t("Failed to create critical section", rc);
}

CCriticalSection::~CCriticalSection() { pthread_mutex_destroy(&m_mutex); }

void CCriticalSection::Lock() {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) throw posix::errno_exc_t("Failed to lock critical section", rc);
}

void CCriticalSection::Unlock() {
  const int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0) throw posix::errno_exc_t("Failed to unlock critical section", rc);
}

std::shared_ptr<CCriticalSection> create_critical_section() { return std::make_shared<CCriticalSection>(); }

}  // namespace synch

namespace {

const std::shared_ptr<synch::CAbstractLock>& checked_lock(const std::shared_ptr<synch::CAbstractLock>& lock) {
  if (!lock) throw exc::runtime_exc_t("Failed to synchronize {null} object");
  return lock;
}

template <void (synch::CAbstractLock::*Unlock)()>
void release(std::shared_ptr<synch::CAbstractLock>& held, const char* text) noexcept {
  try {
    ((*held).*Unlock)();
  } catch (const std::exception& e) {
    held.reset();
    logging::core_logs::untagged.error_exc(text, e);
  } catch (...) {
  }
  held.reset();
}

}  // namespace

RSynchronize::RSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock) : m_lock(checked_lock(lock)) {
  m_lock->LockRead();
}

RSynchronize::~RSynchronize() { release<&synch::CAbstractLock::UnlockRead>(m_lock, "Failed to destroy RSynchronize"); }

WSynchronize::WSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock) : m_lock(checked_lock(lock)) {
  m_lock->LockWrite();
}

WSynchronize::~WSynchronize() { release<&synch::CAbstractLock::UnlockWrite>(m_lock, "Failed to destroy WSynchronize"); }
