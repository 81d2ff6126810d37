// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/rw_lock.h"

#include "core/win/unnamed_semaphore.h"
#include "core/win/windows_api.h"

namespace synch {

struct slim_lock_api_t {
  using function_t = VOID(WINAPI*)(PSRWLOCK);
  function_t acquireExclusive;
  function_t releaseExclusive;
  function_t acquireShared;
  function_t releaseShared;
};

namespace {

slim_lock_api_t::function_t Find(HMODULE module, const char* name) {
  return reinterpret_cast<slim_lock_api_t::function_t>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

PSRWLOCK Word(void*& srw) { return reinterpret_cast<PSRWLOCK>(&srw); }

}  // namespace

// The look-up lock exists before the first Resolve, so its own creation
// never races.
slim_lock_resolver_t::slim_lock_resolver_t() : m_lock(std::make_shared<CUnnamedSemaphore>()) {}

slim_lock_resolver_t::~slim_lock_resolver_t() = default;

slim_lock_resolver_t& slim_lock_resolver_t::Process() {
  static slim_lock_resolver_t resolver;
  return resolver;
}

const slim_lock_api_t* slim_lock_resolver_t::Resolve() {
  if (!m_resolved.load(std::memory_order_acquire)) {
    WSynchronize guard(m_lock);
    if (!m_resolved.load(std::memory_order_relaxed)) {
      m_lookups.fetch_add(1);
      // Never freed: the functions stay in use until the process ends.
      if (const HMODULE kernel = LoadLibraryW(L"kernel32.dll")) {
        auto api = std::make_unique<slim_lock_api_t>();
        api->acquireExclusive = Find(kernel, "AcquireSRWLockExclusive");
        api->releaseExclusive = Find(kernel, "ReleaseSRWLockExclusive");
        api->acquireShared = Find(kernel, "AcquireSRWLockShared");
        api->releaseShared = Find(kernel, "ReleaseSRWLockShared");
        if (api->acquireExclusive && api->releaseExclusive && api->acquireShared && api->releaseShared)
          m_api = std::move(api);
      }
      m_resolved.store(true, std::memory_order_release);
    }
  }
  return m_api.get();
}

CRwLock::CRwLock() { Init(slim_lock_resolver_t::Process().Resolve()); }

CRwLock::CRwLock(slim_lock_resolver_t& resolver) { Init(resolver.Resolve()); }

CRwLock::CRwLock(fallback_t) { Init(nullptr); }

CRwLock::~CRwLock() = default;

void CRwLock::Init(const slim_lock_api_t* api) {
  m_api = api;
  if (m_api == nullptr) m_fallback = std::make_shared<CUnnamedSemaphore>();
}

std::shared_ptr<CRwLock> CRwLock::Create() { return std::make_shared<CRwLock>(); }

void CRwLock::LockRead() {
  if (m_api != nullptr)
    m_api->acquireShared(Word(m_srw));
  else
    m_fallback->LockRead();
}

void CRwLock::UnlockRead() {
  if (m_api != nullptr)
    m_api->releaseShared(Word(m_srw));
  else
    m_fallback->UnlockRead();
}

void CRwLock::LockWrite() {
  if (m_api != nullptr)
    m_api->acquireExclusive(Word(m_srw));
  else
    m_fallback->LockWrite();
}

void CRwLock::UnlockWrite() {
  if (m_api != nullptr)
    m_api->releaseExclusive(Word(m_srw));
  else
    m_fallback->UnlockWrite();
}

}  // namespace synch
