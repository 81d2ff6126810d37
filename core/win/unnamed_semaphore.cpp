// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/unnamed_semaphore.h"

#include "core/exc/win_sys_exc.h"
#include "core/win/windows_api.h"

namespace synch {
namespace {

// Builds the lock on a kernel semaphore whose count starts at 1, meaning free. LockWrite waits for
// a count above 0 and takes one, and UnlockWrite gives it back.
constexpr LONG kMaximumCount = 0x40000000;

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

}  // namespace

CUnnamedSemaphore::CUnnamedSemaphore() {
  // The maximum lies far above 1, so the system does not reject an unpaired unlock: the count
  // would reach 2 and admit two holders. Callers must keep the pairs.
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 1, kMaximumCount, nullptr);
  if (semaphore == nullptr) throw exc::win_sys_exc_t("Failed to create semaphore", LastError());
  m_semaphore.Reset(semaphore);
}

void CUnnamedSemaphore::LockWrite() {
  if (WaitForSingleObject(m_semaphore.Get(), INFINITE) == WAIT_FAILED)
    throw exc::win_sys_exc_t("Failed to lock semaphore", LastError());
}

void CUnnamedSemaphore::UnlockWrite() {
  if (!ReleaseSemaphore(m_semaphore.Get(), 1, nullptr)) throw exc::win_sys_exc_t("Failed to unlock semaphore", LastError());
}

}  // namespace synch
