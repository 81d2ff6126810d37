// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/win/win_handle.h"

namespace win {

// The longest wait of the Windows build: INFINITE is capped to 21 days,
// and reaching the cap is reported like any time-out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kLongestWaitMs = 1814400000u;

// An unnamed kernel event with the default security descriptor. Set,
// Reset and the waits may run on any thread at once (the kernel object is
// thread-safe); Create and destruction must not race with them.
class win_event_t {
 public:
  // No event: every operation but Create throws "Handle object is not initialized.".
  win_event_t() = default;
  // A manual-reset event in the given state.
  explicit win_event_t(bool initialState);
  win_event_t(const win_event_t&) = delete;
  win_event_t& operator=(const win_event_t&) = delete;

  // A new event; the one held before is closed only once the new one
  // exists. "Cannot create an event object." with the system's code.
  void Create(bool manualReset, bool initialState);
  void Set();
  void Reset();
  // True when signalled, false on time-out; kInfinite waits kLongestWaitMs.
  bool Wait(std::uint32_t timeoutMs);
  handle_t GetHandle() const { return m_handle.Get(); }
  bool IsCreated() const { return m_handle.IsSet(); }

 private:
  win_handle_t m_handle;
};

// Waits for the first of two handles: 0 or 1 for the one signalled (0 when
// both are), -1 on time-out. The time-out is passed as given (no cap).
std::int32_t wait_for_any_event(handle_t first, handle_t second, std::uint32_t timeoutMs);

// The time-out a Wait passes to the system: kInfinite becomes kLongestWaitMs.
std::uint32_t capped_wait_ms(std::uint32_t timeoutMs);

}  // namespace win
