// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <functional>

namespace util {

// The process-wide core-dump switch (made on first use, kept until exit).
struct core_dump_switch_t {
  bool core_dumps_disabled = false;
};
core_dump_switch_t& GetCoreDumpSwitch();
// Core-file size limit 0 (soft and hard); the system's answer is not checked.
// The Windows build writes no core files and only sets the flag.
void DisableCoreDumps(core_dump_switch_t& dump_switch);
// Both limits unlimited; returns setrlimit's result (the Windows build: 0).
int EnableCoreDumps();

// Configured processors, not merely online ones.
std::int64_t GetProcessorCount();

// Makes the calling thread the owner its file I/O is counted under (in its
// thread context) and restarts the I/O statistics' records of that owner,
// for the scope's life. Opened and closed on the same thread; never throws.
class io_stats_scope_t {
 public:
  io_stats_scope_t();
  ~io_stats_scope_t();
  io_stats_scope_t(const io_stats_scope_t&) = delete;
  io_stats_scope_t& operator=(const io_stats_scope_t&) = delete;

  pthread_t GetThread() const { return m_thread; }

 private:
  pthread_t m_thread;
};

}  // namespace util

namespace io {

// Which network performance events (5377 to 5405) were enabled when the
// object was built; flag i is event 5377 + i. Never refreshed.
class perf_event_flags_t {
 public:
  static constexpr std::uint32_t kFirstEvent = 5377;
  static constexpr std::uint32_t kCount = 29;
  using query_t = std::function<bool(std::uint32_t event)>;
  struct all_disabled_t {};

  // Asks the performance log once per event, in ascending order.
  perf_event_flags_t();
  explicit perf_event_flags_t(all_disabled_t) {}
  explicit perf_event_flags_t(const query_t& is_enabled);

  bool IsEnabled(std::uint32_t event) const {
    return event >= kFirstEvent && event < kFirstEvent + kCount && flags[event - kFirstEvent];
  }

  std::array<bool, kCount> flags{};
};

}  // namespace io
