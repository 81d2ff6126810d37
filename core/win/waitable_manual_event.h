// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/win/win_event.h"
#include "core/win/win_handle.h"

namespace win {

// An object a thread can wait for by handle, beside others.
class IWinWaitableObject {
 public:
  virtual ~IWinWaitableObject() = default;
  // "Handle object is not initialized." when there is none.
  virtual handle_t GetHandle() = 0;
  // Whether it is signalled now (a wait of 0 ms).
  virtual bool IsSignaled() = 0;
};

// A manual-reset event to wait on by handle: the waitable object of the
// process-wide stop events. Set(true) signals, Set(false) resets.
class CWinWaitableManualEvent : public IWinWaitableObject {
 public:
  explicit CWinWaitableManualEvent(bool initialState = false) : m_event(initialState) {}

  handle_t GetHandle() override { return m_event.GetHandle(); }
  bool IsSignaled() override { return m_event.Wait(0); }
  void Set(bool state) {
    if (state)
      m_event.Set();
    else
      m_event.Reset();
  }

 private:
  win_event_t m_event;
};

}  // namespace win
