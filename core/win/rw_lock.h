// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/synch/locks.h"

namespace synch {

class CUnnamedSemaphore;
struct slim_lock_api_t;

// Looks up the system's slim reader/writer lock functions in "kernel32.dll"
// once, under a lock of its own, so a program still starts on a system
// that lacks them. The process has one (CRwLock's); tests make their own.
class slim_lock_resolver_t {
 public:
  slim_lock_resolver_t();
  ~slim_lock_resolver_t();
  slim_lock_resolver_t(const slim_lock_resolver_t&) = delete;
  slim_lock_resolver_t& operator=(const slim_lock_resolver_t&) = delete;

  // The four functions, or null when any is missing. A failed look-up is
  // not retried. Safe from any number of threads at once.
  const slim_lock_api_t* Resolve();
  // How often the look-up itself ran.
  std::uint32_t LookupCount() const { return m_lookups.load(); }

  static slim_lock_resolver_t& Process();

 private:
  std::shared_ptr<CUnnamedSemaphore> m_lock;
  std::atomic<bool> m_resolved{false};
  std::atomic<std::uint32_t> m_lookups{0};
  std::unique_ptr<slim_lock_api_t> m_api;
};

// Many readers or one writer, over a slim reader/writer lock where the
// system has one; elsewhere an unnamed semaphore, so readers then exclude
// each other too. Neither is recursive or upgradable: a reader releases
// before it asks to write.
class CRwLock : public CAbstractLock {
 public:
  struct fallback_t {};

  CRwLock();
  // The functions as this resolver finds them.
  explicit CRwLock(slim_lock_resolver_t& resolver);
  // The semaphore, whatever the system offers.
  explicit CRwLock(fallback_t);
  ~CRwLock() override;
  CRwLock(const CRwLock&) = delete;
  CRwLock& operator=(const CRwLock&) = delete;

  static std::shared_ptr<CRwLock> Create();

  void LockRead() override;
  void UnlockRead() override;
  void LockWrite() override;
  void UnlockWrite() override;

  bool UsesSlimLock() const { return m_api != nullptr; }

 private:
  void Init(const slim_lock_api_t* api);

  // The lock word, 0 when unlocked; used only with the slim functions.
  void* m_srw = nullptr;
  std::shared_ptr<CUnnamedSemaphore> m_fallback;
  const slim_lock_api_t* m_api = nullptr;
};

}  // namespace synch
