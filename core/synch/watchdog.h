// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/date_time.h"

namespace exc {
class exc_base_t;
}

namespace synch {
class thread_t;
}

// Protection against calls into outside libraries that never return.
namespace synch::watchdog {

// The clocks a watchdog reads. Time limits run on the monotonic clock, which
// a daylight-saving change or a correction of the system clock does not
// move; the local time only dates the operations in the log.
class watchdog_clock_i {
 public:
  virtual ~watchdog_clock_i() = default;
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  virtual util::CDateTime LocalNow() = 0;
};

// The system's clocks.
std::shared_ptr<watchdog_clock_i> GetSystemWatchdogClock();

// One watched operation.
struct watched_operation_t {
  std::string name;
  std::int32_t timeLimitSec = 0;
  std::chrono::steady_clock::time_point started;
  util::CDateTime startedLocal;
  std::uint64_t thread = 0;

  // "%1 (Started: '%2'. Timeout (sec): '%3'. Thread: '%4')".
  std::string ToString() const;
};

// What a watchdog runs on; the defaults are the real ones.
struct watchdog_settings_t {
  std::int32_t checkIntervalMs = 10000;
  // Empty: the system's clocks.
  std::shared_ptr<watchdog_clock_i> clock;
  // Empty: the process ends with exit code 1.
  std::function<void()> terminate;
};

// A thread that watches named operations, each with its own limit. When one
// outlives its limit the watchdog logs every watched operation and ends the
// process with exit code 1: the caller never hears of it. Checks come every
// ten seconds, under the lock that registration takes too, so nothing is
// added or removed while the process is being ended. Held by shared pointer;
// any thread may add and remove.
class CWatchdogThread {
 public:
  static constexpr std::int32_t kStopJoinMs = 20000;

  // A new watchdog with its thread "Watchdog" running.
  static std::shared_ptr<CWatchdogThread> Create(watchdog_settings_t settings = {});
  // Stops and joins the thread.
  ~CWatchdogThread();
  CWatchdogThread(const CWatchdogThread&) = delete;
  CWatchdogThread& operator=(const CWatchdogThread&) = delete;

  // The operation's identifier: the last one handed out plus one, skipping
  // those still in use; identifiers never go back.
  std::int32_t AddOperation(const std::string& name, std::int32_t timeLimitSec);
  // Nothing happens for an identifier that is gone.
  void RemoveOperation(std::int32_t id);

  // Starts the thread; Create is the usual way.
  explicit CWatchdogThread(watchdog_settings_t settings);

 private:
  static void Run(void* self);
  void Loop();
  // Under the lock.
  void CheckOperation(const watched_operation_t& operation);

  watchdog_settings_t m_settings;
  std::mutex m_lock;
  std::condition_variable m_stopSignal;
  bool m_stopped = false;
  std::int32_t m_lastId = 0;
  std::map<std::int32_t, std::shared_ptr<watched_operation_t>> m_operations;
  std::shared_ptr<thread_t> m_thread;
};

// Watches one operation for the guard's lifetime.
class watched_operation_guard_t {
 public:
  watched_operation_guard_t(std::shared_ptr<CWatchdogThread> watchdog, const std::string& name,
                            std::int32_t timeLimitSec);
  ~watched_operation_guard_t();
  watched_operation_guard_t(const watched_operation_guard_t&) = delete;
  watched_operation_guard_t& operator=(const watched_operation_guard_t&) = delete;

  std::int32_t GetId() const { return m_id; }

 private:
  std::shared_ptr<CWatchdogThread> m_watchdog;
  std::int32_t m_id;
};

// Who hears of an exception watchdog's time-out.
class IExceptionWatchdogTarget {
 public:
  virtual ~IExceptionWatchdogTarget() = default;
  // On the watchdog's thread, without the watchdog's lock; it must not call
  // Start or Stop of the watchdog that calls it.
  virtual void OnWatchdogException(const std::string& text, const exc::exc_base_t& error) = 0;
};

// A one-shot timer: armed with an exception, it hands a copy to the target
// unless it is stopped within its limit. Idle, armed, then stopped or fired;
// a stopped or fired watchdog can be armed again. Start and Stop may come
// from any thread.
class CExceptionWatchdog {
 public:
  static constexpr std::int32_t kStopJoinMs = 10000;

  CExceptionWatchdog(std::shared_ptr<IExceptionWatchdogTarget> target, const std::string& name,
                     std::int32_t timeLimitMs);
  // Stops.
  ~CExceptionWatchdog();
  CExceptionWatchdog(const CExceptionWatchdog&) = delete;
  CExceptionWatchdog& operator=(const CExceptionWatchdog&) = delete;

  // Keeps a copy of the exception and starts the thread "Watchdog (<name>)".
  // "Watchdog is already active." while armed.
  void Start(const std::exception& error);
  // Drops the exception and ends the thread; the target does not hear unless
  // the limit passed first. Failures are logged, never thrown.
  void Stop();

 private:
  static void Run(void* self);
  void Wait();

  std::shared_ptr<IExceptionWatchdogTarget> m_target;
  const std::string m_name;
  const std::int32_t m_timeLimitMs;
  // Start and Stop one at a time: both replace the thread.
  std::mutex m_controlLock;
  std::mutex m_lock;
  std::condition_variable m_event;
  // The event of the idle state: set when stopped or fired, clear while armed.
  bool m_signalled = true;
  std::shared_ptr<exc::exc_base_t> m_exception;
  std::shared_ptr<thread_t> m_thread;
};

}  // namespace synch::watchdog
