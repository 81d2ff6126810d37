// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/manual_reset_event.h"

#include <cerrno>

#include <boost/system/system_error.hpp>

namespace synch {

void throw_system_error(int code, const char* text) {
  throw boost::system::system_error(code, boost::system::system_category(), text);
}

}  // namespace synch

namespace posix {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Unlocks on every way out, forced unwinding of a cancelled thread included.
class unlock_guard_t {
 public:
  // Takes over a mutex the caller has already locked; it does not lock it itself.
  explicit unlock_guard_t(pthread_mutex_t& mutex) : m_mutex(mutex) {}
  ~unlock_guard_t() { pthread_mutex_unlock(&m_mutex); }
  unlock_guard_t(const unlock_guard_t&) = delete;
  unlock_guard_t& operator=(const unlock_guard_t&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace

timespec wait_deadline(const timespec& now, std::int32_t milliseconds) {
  std::int64_t seconds = now.tv_sec;
  std::int64_t nanos = now.tv_nsec;
  if (milliseconds == -1) {
    seconds += synch::kLongestWaitSeconds;
  } else if (milliseconds > 0) {
    seconds += milliseconds / 1000;
    // From 10 s and 700000000 ns, a limit of 2500 ms gives 12 s and 1200000000 ns, which the carry
    // below turns into 13 s and 200000000 ns.
    nanos += static_cast<std::int64_t>(milliseconds % 1000) * 1000000;
  }
  // pthread_cond_timedwait rejects a nanosecond field of a full second or more, so the excess
  // moves into the seconds.
  seconds += nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(nanos);
  return deadline;
}

posix_manual_reset_event_t::posix_manual_reset_event_t(bool initialState) : m_state(initialState) {
  int rc = pthread_mutex_init(&m_mutex, nullptr);
  if (rc != 0) synch::throw_system_error(rc, "cannot create event (mutex)");
  pthread_condattr_t attrs;
  rc = pthread_condattr_init(&attrs);
  if (rc == 0) {
    // Must be the clock that wait() reads for its deadline; a condition uses the realtime clock by
    // default.
    rc = pthread_condattr_setclock(&attrs, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(&m_condition, &attrs);
    pthread_condattr_destroy(&attrs);
  }
  if (rc != 0) {
    // The destructor does not run for a constructor that throws, so the mutex is released here.
    pthread_mutex_destroy(&m_mutex);
    synch::throw_system_error(rc, "cannot create event (condition)");
  }
}

// No thread may still be waiting or holding the mutex at this point.
posix_manual_reset_event_t::~posix_manual_reset_event_t() {
  pthread_cond_destroy(&m_condition);
  pthread_mutex_destroy(&m_mutex);
}

void posix_manual_reset_event_t::set() {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) synch::throw_system_error(rc, "cannot signal event (lock)");
  unlock_guard_t guard(m_mutex);
  // Changed under the mutex, so a waiter cannot test the old state and then fall asleep after the
  // broadcast.
  m_state = true;
  // Wakes every waiter, since the event stays set for all of them.
  const int broadcast = pthread_cond_broadcast(&m_condition);
  if (broadcast != 0) synch::throw_system_error(broadcast, "cannot signal event");
}

void posix_manual_reset_event_t::reset() {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) synch::throw_system_error(rc, "cannot reset event");
  m_state = false;
  pthread_mutex_unlock(&m_mutex);
}

bool posix_manual_reset_event_t::wait(std::int32_t milliseconds) {
  timespec now{};
  // Read before the mutex is taken, so time spent blocked on the lock counts against the limit.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec deadline = wait_deadline(now, milliseconds);
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) synch::throw_system_error(rc, "wait for event failed (lock)");
  unlock_guard_t guard(m_mutex);
  // A wake-up alone proves nothing: it may be spurious, or a reset may have come first, in which
  // case the thread waits on. The deadline is absolute, so repeated rounds do not lengthen the
  // wait. An event already set returns true even with a limit of 0.
  while (!m_state) {
    const int waited = pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
    // A set that races the time-out still counts: the state decides.
    if (waited == ETIMEDOUT) return m_state;
    if (waited != 0) synch::throw_system_error(waited, "cannot wait for event");
  }
  return true;
}

}  // namespace posix
