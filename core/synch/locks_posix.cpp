// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/locks.h"

#include "core/posix/errno_exc.h"

namespace synch {

// Builds CCriticalSection on a recursive pthread mutex and turns failed calls into exceptions;
// pthread functions return their error code instead of setting errno, so rc is what gets passed
// on.
CCriticalSection::CCriticalSection() {
  pthread_mutexattr_t attrs;
  int rc = pthread_mutexattr_init(&attrs);
  if (rc != 0) throw posix::errno_exc_t("Failed to create critical section", rc);
  rc = pthread_mutexattr_settype(&attrs, PTHREAD_MUTEX_RECURSIVE);
  // A failed settype skips this call, and rc carries the first failure past the destroy below, so
  // the attributes are released before either outcome.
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

}  // namespace synch
