// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/synch/locks.h"
#include "core/win/win_handle.h"

namespace synch {

// A binary semaphore serving both sides of the lock alike, so RSynchronize
// and WSynchronize scopes over it exclude each other. One holder at a time,
// not re-entrant: a thread never takes it twice, and every unlock pairs
// with a lock. Failures throw exc::win_sys_exc_t with the system's code.
class CUnnamedSemaphore : public CAbstractLock {
 public:
  // "Failed to create semaphore".
  CUnnamedSemaphore();
  ~CUnnamedSemaphore() override = default;
  CUnnamedSemaphore(const CUnnamedSemaphore&) = delete;
  CUnnamedSemaphore& operator=(const CUnnamedSemaphore&) = delete;

  void LockRead() override { LockWrite(); }
  void UnlockRead() override { UnlockWrite(); }
  // Waits without a cap; "Failed to lock semaphore" only when the wait
  // fails (an abandoned wait counts as locked).
  void LockWrite() override;
  // "Failed to unlock semaphore".
  void UnlockWrite() override;

 private:
  win::win_handle_t m_semaphore;
};

}  // namespace synch
