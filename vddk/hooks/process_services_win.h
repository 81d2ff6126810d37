// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Windows build's process services (included by Windows files only).

#include <memory>

namespace disklib::hook {

class APIHook;

// One function of "kernel32.dll" replaced while the holder lives (created
// disabled: the kit's EnableAllHooks puts it in place); `real` reaches the
// function itself.
struct kernel32_hook_t {
  std::shared_ptr<APIHook> holder;
  void* real = nullptr;
};
kernel32_hook_t HookKernel32Function(const char* functionName, void* replacement);

// Holds the machine-wide mutex that keeps disk opens of the advanced
// transports of all processes apart; the release logs "Hot-Add mutex was
// released.".
class CAdvancedTransportLock {
 public:
  explicit CAdvancedTransportLock(void* mutex) : m_mutex(mutex) {}
  ~CAdvancedTransportLock();
  CAdvancedTransportLock(const CAdvancedTransportLock&) = delete;
  CAdvancedTransportLock& operator=(const CAdvancedTransportLock&) = delete;

 private:
  void* m_mutex;
};

// Waits "VddkHotaddSyncTimeoutMs" for the mutex; one left by a process that
// ended holding it is taken with "Advanced transport was abandoned by
// previous holder".
std::unique_ptr<CAdvancedTransportLock> LockAdvancedTransport();

}  // namespace disklib::hook
