#include "io/platform_helpers.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

namespace util {

core_dump_switch_t& GetCoreDumpSwitch() {
  static core_dump_switch_t dump_switch;
  return dump_switch;
}

void DisableCoreDumps(core_dump_switch_t& dump_switch) {
  const rlimit limit{0, 0};
  setrlimit(RLIMIT_CORE, &limit);
  dump_switch.core_dumps_disabled = true;
}

int EnableCoreDumps() {
  const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  return setrlimit(RLIMIT_CORE, &limit);
}

std::int64_t GetProcessorCount() { return sysconf(_SC_NPROCESSORS_CONF); }

namespace {

std::mutex g_accountingMutex;
std::shared_ptr<io_accounting_t> g_accounting;

}  // namespace

void set_io_accounting(std::shared_ptr<io_accounting_t> accounting) {
  std::lock_guard lock(g_accountingMutex);
  g_accounting = std::move(accounting);
}

std::shared_ptr<io_accounting_t> get_io_accounting() {
  std::lock_guard lock(g_accountingMutex);
  return g_accounting;
}

io_stats_scope_t::io_stats_scope_t() : m_thread(pthread_self()) {
  try {
    if (auto accounting = get_io_accounting()) {
      accounting->SetIoOwner(m_thread);
      accounting->ResetThread(m_thread);
    }
  } catch (...) {
  }
}

io_stats_scope_t::~io_stats_scope_t() {
  try {
    if (auto accounting = get_io_accounting()) {
      accounting->ClearIoOwner();
      accounting->ResetThread(m_thread);
    }
  } catch (...) {
  }
}

}  // namespace util

namespace io {

namespace {

std::mutex g_queryMutex;
perf_event_flags_t::query_t g_query;

}  // namespace

void set_perf_event_query(perf_event_flags_t::query_t query) {
  std::lock_guard lock(g_queryMutex);
  g_query = std::move(query);
}

perf_event_flags_t::perf_event_flags_t() {
  perf_event_flags_t::query_t query;
  {
    std::lock_guard lock(g_queryMutex);
    query = g_query;
  }
  if (query) *this = perf_event_flags_t(query);
}

perf_event_flags_t::perf_event_flags_t(const query_t& is_enabled) {
  for (std::uint32_t i = 0; i < kCount; ++i) flags[i] = is_enabled(kFirstEvent + i);
}

}  // namespace io
