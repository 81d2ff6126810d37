// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/locks.h"
#include "core/win/windows_api.h"

namespace synch {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(native_recursive_lock_t::storage), "room for the critical section");
static_assert(alignof(CRITICAL_SECTION) <= alignof(native_recursive_lock_t), "alignment of the critical section");

CRITICAL_SECTION* Section(native_recursive_lock_t& lock) { return reinterpret_cast<CRITICAL_SECTION*>(lock.storage); }

}  // namespace

// A critical section is recursive by nature; entering and leaving report nothing.
CCriticalSection::CCriticalSection() { InitializeCriticalSection(Section(m_mutex)); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(Section(m_mutex)); }

void CCriticalSection::Lock() { EnterCriticalSection(Section(m_mutex)); }

void CCriticalSection::Unlock() { LeaveCriticalSection(Section(m_mutex)); }

}  // namespace synch
