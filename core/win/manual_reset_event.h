// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/win/win_event.h"

namespace synch {

// Throws boost::system::system_error with `code` in the system category.
[[noreturn]] void throw_system_error(int code, const char* text);

// A wait limit of -1 stands for this long, not for ever.
inline constexpr std::int64_t kLongestWaitSeconds = 1814400;  // 21 days

}  // namespace synch

namespace win {

// The Windows build's manual-reset event behind synch::posix_event_t: a
// system event with the interface the shared code uses. A limit of -1 is
// the 21-day longest wait, other negative limits only test the state.
// Failures throw exc::win_sys_exc_t.
class manual_reset_event_t {
 public:
  explicit manual_reset_event_t(bool initialState = false) : m_event(initialState) {}
  manual_reset_event_t(const manual_reset_event_t&) = delete;
  manual_reset_event_t& operator=(const manual_reset_event_t&) = delete;

  void set() { m_event.Set(); }
  void reset() { m_event.Reset(); }
  // True once the event is seen set, false when the limit passes first.
  bool wait(std::int32_t milliseconds) { return m_event.Wait(wait_limit_ms(milliseconds)); }

  // The system's wait for a limit of the shared interface.
  static std::uint32_t wait_limit_ms(std::int32_t milliseconds) {
    if (milliseconds == -1) return kInfinite;
    return milliseconds < 0 ? 0u : static_cast<std::uint32_t>(milliseconds);
  }

 private:
  win_event_t m_event;
};

}  // namespace win
