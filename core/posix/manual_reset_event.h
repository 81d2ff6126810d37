// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace synch {

// Throws boost::system::system_error with `code` in the system category;
// what() reads "<text>: <system text for code>".
[[noreturn]] void throw_system_error(int code, const char* text);

// A wait limit of -1 stands for this long, not for ever.
inline constexpr std::int64_t kLongestWaitSeconds = 1814400;  // 21 days

}  // namespace synch

namespace posix {

// The deadline of a wait of `milliseconds` that starts at `now`: -1 is the
// longest wait, other negative limits give `now` itself (a wait that only
// tests). The result's nanoseconds are normalised to [0, 1e9).
timespec wait_deadline(const timespec& now, std::int32_t milliseconds);

// Manual-reset event: stays set until reset; any number of threads may wait,
// set and reset at once. Time limits run on the monotonic clock, so a step of
// the wall clock neither ends a wait early nor stretches it. Failures of the
// mutex and condition throw boost::system::system_error.
class posix_manual_reset_event_t {
 public:
  explicit posix_manual_reset_event_t(bool initialState = false);
  ~posix_manual_reset_event_t();
  posix_manual_reset_event_t(const posix_manual_reset_event_t&) = delete;
  posix_manual_reset_event_t& operator=(const posix_manual_reset_event_t&) = delete;

  void set();
  void reset();
  // True once the event is seen set, false when the limit passes first.
  // Does not change the state.
  bool wait(std::int32_t milliseconds);

 private:
  bool m_state;
  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
};

}  // namespace posix

namespace synch {
using posix_event_t = posix::posix_manual_reset_event_t;
}
