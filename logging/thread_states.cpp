// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/thread_states.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "logging/channels.h"

namespace monitoring {

namespace {

// Keeps for each registered thread a stack of open scope texts with their start ticks, and one
// process-wide map from thread id to that state. A scope pushes and pops on its own thread's
// state, while reports copy the stack under its small lock and turn start ticks into ages. The map
// has a separate shared lock: lookups and reports share it, registration takes it exclusively.
// Start ticks and ages are read through the same replaceable function pointer, so they are
// comparable.
std::atomic<tick_source_t> g_tickSource{&system_tick_ms};

std::uint32_t now_ms() { return g_tickSource.load(std::memory_order_relaxed)(); }

// Unsigned 32-bit difference, so ages stay right across the wrap of the clock.
std::uint32_t age_ms(std::uint32_t now, std::uint32_t start) { return now - start; }

}  // namespace

// Ages are intervals: a stepped wall clock must not make a scope look overdue.
std::uint32_t system_tick_ms() { return util::get_tick_ms(); }

tick_source_t SetTickSource(tick_source_t source) {
  return g_tickSource.exchange(source != nullptr ? source : &system_tick_ms);
}

CThreadState::CThreadState(std::string role) : m_role(std::move(role)), m_threadId(exc::current_thread_id()) {}

void CThreadState::PushFunction(const std::string& text) {
  // The clock is read and the text copied before locking, so the lock covers little more than a
  // move.
  SThreadFunction function{now_ms(), text};
  std::lock_guard<std::mutex> guard(m_functionsLock);
  m_functions.push_back(std::move(function));
}

void CThreadState::PopFunction() {
  std::lock_guard<std::mutex> guard(m_functionsLock);
  // pop_back on an empty vector is undefined, hence the check.
  if (!m_functions.empty()) m_functions.pop_back();
}

std::vector<SThreadFunction> CThreadState::GetFunctions() const {
  std::lock_guard<std::mutex> guard(m_functionsLock);
  // The copy is complete before the guard is released, so the caller can walk it while the owner
  // goes on pushing.
  return m_functions;
}

bool CThreadState::HasOverdueFunction(std::uint32_t limitSeconds) const {
  const std::uint32_t now = now_ms();
  const std::uint32_t limitMs = limitSeconds * 1000u;
  for (const SThreadFunction& function : GetFunctions()) {
    // The comparison is strict: with a limit of 5 seconds an age of 5000 ms is not overdue, 5001
    // ms is. Across the wrap, a start of 4294967000 and a now of 704 give an age of 1000 ms.
    if (age_ms(now, function.start) > limitMs) return true;
  }
  return false;
}

void CThreadState::LogState() const {
  const logging::channel_t& channel = logging::channels::general();
  channel.trace(util::str_format("Thread: %1. Role: %2.", m_threadId, m_role));
  // Walks a copy, so the state's lock is not held while the channel writes.
  for (const SThreadFunction& function : GetFunctions()) {
    // The clock is read after the copy was taken, and the division drops the remainder: 2999 ms
    // shows as 2 seconds.
    const std::uint32_t seconds = age_ms(now_ms(), function.start) / 1000;
    channel.trace(util::str_format("    Function: %1. Time: %2 seconds ago.", function.text, seconds));
  }
}

// Builds text without touching a log, which lets DumpThreadStates call it under the collection's
// lock; the order there is the collection's lock first, then the state's.
std::string CThreadState::FormatState() const {
  std::string text = "Thread: " + util::to_str(m_threadId) + ". Role: " + m_role + "\r\n";
  for (const SThreadFunction& function : GetFunctions()) {
    const std::uint32_t seconds = age_ms(now_ms(), function.start) / 1000;
    text += "    Function: " + function.text + ". Time: " + util::to_str(seconds) + " seconds ago.\r\n";
  }
  return text;
}

std::shared_ptr<CThreadStatesCollection> CThreadStatesCollection::Instance() {
  // Never destroyed: threads joined during exit still unregister and log.
  static const std::shared_ptr<CThreadStatesCollection>* const instance =
      new std::shared_ptr<CThreadStatesCollection>(std::make_shared<CThreadStatesCollection>());
  return *instance;
}

std::shared_ptr<CThreadState> CThreadStatesCollection::GetCurrentThreadRecord() const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  const auto found = m_threads.find(exc::current_thread_id());
  // The shared pointer keeps the state usable by the caller even after the thread is unregistered.
  return found != m_threads.end() ? found->second : std::shared_ptr<CThreadState>();
}

void CThreadStatesCollection::RegisterThread(const std::shared_ptr<CThreadState>& state) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  m_threads[state->GetThreadId()] = state;
}

void CThreadStatesCollection::UnregisterThread(const std::shared_ptr<CThreadState>& state) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  // Erasing goes by thread id alone, whichever state is stored under it.
  m_threads.erase(state->GetThreadId());
}

void CThreadStatesCollection::LogThreadStates() const {
  // Logged outside the lock, as the threads' own start and finish lines are: a thread that logs
  // and then registers or looks itself up never waits on a dump that waits on the log.
  std::vector<std::shared_ptr<CThreadState>> states;
  {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    states.reserve(m_threads.size());
    // The copied pointers keep each state alive if its thread unregisters before its turn to be
    // logged.
    for (const auto& entry : m_threads) states.push_back(entry.second);
  }
  for (const auto& state : states) state->LogState();
}

void CThreadStatesCollection::SetDumpPath(const std::string& prefix) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  // A prefix of "run" gives "run.trace"; an empty path makes DumpThreadStates return at once.
  m_dumpPath = prefix.empty() ? std::string() : prefix + ".trace";
}

std::string CThreadStatesCollection::GetDumpPath() const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  return m_dumpPath;
}

void CThreadStatesCollection::DumpThreadStates() const {
  // GetDumpPath takes and releases the lock itself, so it must be called before the lock below:
  // one thread may not lock a shared_mutex twice.
  const std::string path = GetDumpPath();
  if (path.empty()) return;
  std::string text;
  {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    for (const auto& entry : m_threads) text += entry.second->FormatState();
  }
  // The file is written after the lock is released, so a slow disk does not hold up threads that
  // register.
  platform::RewriteExistingFile(path, text);
}

bool IsRestoreMonitoringEnabled() { return false; }

void ReportRestoreTexts(const std::vector<std::string>& texts) {}

void ReportRestoreCounts(std::uint64_t first, std::uint64_t second) {}

}  // namespace monitoring
