// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/locks.h"

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"

namespace synch {

// RSynchronize and WSynchronize take one side of a shared lock when built and give it back when
// destroyed. A null lock is refused before anything is acquired, and an exception from an unlock
// stops inside release, since destructors must not throw.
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
    // Dropped before the message is written, so the reset after the try finds nothing left to do
    // on this path.
    held.reset();
    logging::core_logs::untagged.error_exc(text, e);
  } catch (...) {
  }
  held.reset();
}

}  // namespace

RSynchronize::RSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock) : m_lock(checked_lock(lock)) {
  // If this throws, the destructor does not run, so a side that was not taken is not unlocked.
  m_lock->LockRead();
}

RSynchronize::~RSynchronize() { release<&synch::CAbstractLock::UnlockRead>(m_lock, "Failed to destroy RSynchronize"); }

WSynchronize::WSynchronize(const std::shared_ptr<synch::CAbstractLock>& lock) : m_lock(checked_lock(lock)) {
  m_lock->LockWrite();
}

WSynchronize::~WSynchronize() { release<&synch::CAbstractLock::UnlockWrite>(m_lock, "Failed to destroy WSynchronize"); }
