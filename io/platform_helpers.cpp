// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/platform_helpers.h"

#include "core/synch/thread_context.h"
#include "core/util/process.h"
#include "core/util/workload_stats.h"
#include "logging/perf_log.h"

namespace util {

// Holds the process-wide core-dump flag, ties I/O statistics to a thread for a scope, and samples
// which performance events are enabled.
core_dump_switch_t& GetCoreDumpSwitch() {
  static core_dump_switch_t dump_switch;
  return dump_switch;
}

io_stats_scope_t::io_stats_scope_t() : m_thread(pthread_self()) {
  try {
    const std::uint64_t owner = util::get_thread_id();
    synch::CThreadContext::GetCurrent()->SetOwner(owner);
    // Runs only if the owner was set; a failure above skips it and leaves the old records.
    util::get_io_stats().ForgetOwner(owner);
  } catch (...) {
  }
}

io_stats_scope_t::~io_stats_scope_t() {
  try {
    synch::CThreadContext::GetCurrent()->ResetOwner();
    // The id is looked up again, not stored, hence the same-thread rule.
    util::get_io_stats().ForgetOwner(util::get_thread_id());
  } catch (...) {
  }
}

}  // namespace util

namespace io {

perf_event_flags_t::perf_event_flags_t() : perf_event_flags_t(perf::IsPerfEventEnabled) {}

perf_event_flags_t::perf_event_flags_t(const query_t& is_enabled) {
  for (std::uint32_t i = 0; i < kCount; ++i) flags[i] = is_enabled(kFirstEvent + i);
}

}  // namespace io
