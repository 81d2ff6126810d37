// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/mta_lock.h"

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"

namespace synch {

CMtaLock::CMtaLock(const CMtaLock&) { throw exc::runtime_exc_t("MTA lock copy constructor is disabled."); }

CMtaLock& CMtaLock::operator=(const CMtaLock&) { throw exc::runtime_exc_t("MTA lock copy operator is disabled."); }

CMtaLockScope::CMtaLockScope(const std::shared_ptr<CMtaLock>& lock) : m_lock(lock) {
  if (!m_lock) throw exc::runtime_exc_t("Unable to lock MTA: the lock is not set.");
  // A throw here or in the null check above leaves the constructor unfinished, so the destructor
  // does not run and Unlock is called only for a mutex that was really taken.
  m_lock->Lock();
}

CMtaLockScope::~CMtaLockScope() {
  try {
    m_lock->Unlock();
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Unable to unlock MTA.", e);
  }
}

}  // namespace synch
