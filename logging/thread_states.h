// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace monitoring {

namespace platform {
// Empties the file and writes text into it, through the build's own file;
// a missing file is left missing.
void RewriteExistingFile(const std::string& path, const std::string& text);
}  // namespace platform

// One open trace scope of a thread: when it opened (32-bit milliseconds of
// the tick clock, which wraps about every 49.7 days) and its text.
struct SThreadFunction {
  std::uint32_t start;
  std::string text;
};

// What one registered thread is doing: its role and its open trace scopes,
// oldest first. Only the owning thread pushes and pops; other threads read
// a copy taken under the state's own small lock.
class CThreadState {
 public:
  // Records the calling thread's id: construct it on the thread it describes.
  explicit CThreadState(std::string role);

  const std::string& GetRole() const { return m_role; }
  std::uint64_t GetThreadId() const { return m_threadId; }
  void PushFunction(const std::string& text);
  // Removes the newest entry; called only by a scope that pushed.
  void PopFunction();
  std::vector<SThreadFunction> GetFunctions() const;
  // True when a scope has been open for longer than the limit.
  bool HasOverdueFunction(std::uint32_t limitSeconds) const;
  // "Thread: %1. Role: %2." and one "    Function: %1. Time: %2 seconds ago."
  // per open scope, as trace records on the general channel.
  void LogState() const;
  // The same lines, each ending in "\r\n".
  std::string FormatState() const;

 private:
  const std::string m_role;
  const std::uint64_t m_threadId;
  mutable std::mutex m_functionsLock;
  std::vector<SThreadFunction> m_functions;
};

// The process-wide registry of the threads started through the thread
// wrapper, for hang reports. Threads not started that way (the main thread
// among them) are not registered; their scopes log but are not tracked.
// Lock order: this collection's lock comes before any log's lock.
class CThreadStatesCollection {
 public:
  // Created on the first call, from any thread, and never destroyed.
  static std::shared_ptr<CThreadStatesCollection> Instance();

  CThreadStatesCollection() = default;
  CThreadStatesCollection(const CThreadStatesCollection&) = delete;
  CThreadStatesCollection& operator=(const CThreadStatesCollection&) = delete;

  // The calling thread's state, or empty when it is not registered.
  std::shared_ptr<CThreadState> GetCurrentThreadRecord() const;
  // Replaces a state already stored under the same thread id.
  void RegisterThread(const std::shared_ptr<CThreadState>& state);
  // Erases the entry under the state's thread id; nothing when there is none.
  void UnregisterThread(const std::shared_ptr<CThreadState>& state);
  // LogState of every registered thread, in ascending thread id order.
  void LogThreadStates() const;
  // The dump file: prefix + ".trace", or empty for an empty prefix.
  void SetDumpPath(const std::string& prefix);
  // Rewrites the dump file with every thread's state, but only when that
  // file already exists: the collection never creates it.
  void DumpThreadStates() const;
  std::string GetDumpPath() const;
  // Whether thread start and finish records are logged; set at construction.
  bool GetLogThreadEvents() const { return m_logThreadEvents.load(std::memory_order_relaxed); }
  void SetLogThreadEvents(bool on) { m_logThreadEvents.store(on, std::memory_order_relaxed); }

 private:
  mutable std::shared_mutex m_lock;
  std::map<std::uint64_t, std::shared_ptr<CThreadState>> m_threads;
  std::string m_dumpPath;
  std::atomic<bool> m_logThreadEvents{true};
};

// The tick clock of the scope times: seconds of the time of day × 1000 plus
// milliseconds, in 32 bits.
std::uint32_t system_tick_ms();
using tick_source_t = std::uint32_t (*)();
// Replaces the tick clock (tests pin it); null restores the system one.
// Returns the previous clock.
tick_source_t SetTickSource(tick_source_t source);

// Restore monitoring is off in this program: the reports are never reached.
bool IsRestoreMonitoringEnabled();
void ReportRestoreTexts(const std::vector<std::string>& texts);
void ReportRestoreCounts(std::uint64_t first, std::uint64_t second);

}  // namespace monitoring
