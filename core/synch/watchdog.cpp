// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/watchdog.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/log/line_sink.h"
#include "core/synch/thread.h"
#include "core/synch/thread_id.h"
#include "core/util/format.h"
#include "core/util/process.h"

namespace synch::watchdog {
namespace {

// Ends the process when a registered call outlives its limit, and separately hands a stored
// exception to a target when a timer is not stopped in time. Guards register operations in the map
// of CWatchdogThread, whose thread wakes at a fixed interval and checks them under m_lock.
// CExceptionWatchdog starts one thread per arming; m_signalled, guarded by its m_lock, decides
// between Stop and the time-out. Both threads get their object as a plain pointer through a static
// Run, so each destructor has to stop and join its thread before the members go.
class system_clock_t : public watchdog_clock_i {
 public:
  std::chrono::steady_clock::time_point Monotonic() override { return std::chrono::steady_clock::now(); }
  util::CDateTime LocalNow() override { return util::CDateTime::UtcToLocal(util::CDateTime::Now()); }
};

const logging::core_log_t& Log() { return logging::core_logs::general; }

}  // namespace

std::shared_ptr<watchdog_clock_i> GetSystemWatchdogClock() {
  // Built on the first call, and only once even if several threads arrive together.
  static const std::shared_ptr<watchdog_clock_i> clock = std::make_shared<system_clock_t>();
  return clock;
}

std::string watched_operation_t::ToString() const {
  return util::str_format("%1 (Started: '%2'. Timeout (sec): '%3'. Thread: '%4')", name,
                          util::to_day_month_year_text(startedLocal), util::to_str(timeLimitSec), util::to_str(thread));
}

std::shared_ptr<CWatchdogThread> CWatchdogThread::Create(watchdog_settings_t settings) {
  return std::make_shared<CWatchdogThread>(std::move(settings));
}

CWatchdogThread::CWatchdogThread(watchdog_settings_t settings) : m_settings(std::move(settings)) {
  if (!m_settings.clock) m_settings.clock = GetSystemWatchdogClock();
  if (!m_settings.terminate) m_settings.terminate = [] { util::terminate_process(1); };
  // Started last: Run may enter Loop before this assignment is done, and Loop reads m_settings, so
  // the defaults must already be in place.
  m_thread = std::make_shared<thread_t>(&CWatchdogThread::Run, this, "Watchdog");
}

CWatchdogThread::~CWatchdogThread() {
  try {
    auto scope = Log().trace_scope("Stopping watchdog thread");
    {
      // m_stopped changes under m_lock so that Loop cannot find it false and then miss the
      // notification before it sleeps. A check in progress is waited for here.
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopped = true;
    }
    m_stopSignal.notify_all();
    m_thread->join(kStopJoinMs);
    scope->finish_ok();
  } catch (const std::exception& e) {
    Log().error_exc("Failed to stop watchdog thread.", e);
  }
  // The thread works on this object: its holder joins it for as long as it takes.
  m_thread.reset();
}

std::int32_t CWatchdogThread::AddOperation(const std::string& name, std::int32_t timeLimitSec) {
  auto operation = std::make_shared<watched_operation_t>();
  operation->name = name;
  operation->timeLimitSec = timeLimitSec;
  operation->thread = get_current_thread_id();
  std::lock_guard<std::mutex> guard(m_lock);
  // The clocks are read with the lock held, so time spent waiting for a running check does not
  // count against the operation.
  operation->started = m_settings.clock->Monotonic();
  operation->startedLocal = m_settings.clock->LocalNow();
  std::int32_t id = m_lastId + 1;
  while (m_operations.count(id) != 0) ++id;
  m_lastId = id;
  m_operations.emplace(id, std::move(operation));
  return id;
}

void CWatchdogThread::RemoveOperation(std::int32_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_operations.erase(id);
}

void CWatchdogThread::Run(void* self) { static_cast<CWatchdogThread*>(self)->Loop(); }

void CWatchdogThread::Loop() {
  try {
    auto scope = Log().trace_scope("Starting watchdog thread.");
    {
      std::unique_lock<std::mutex> lock(m_lock);
      const auto interval = std::chrono::milliseconds(m_settings.checkIntervalMs);
      // wait_for gives up m_lock while it sleeps and holds it again for the predicate and the
      // checks. The predicate is also tested before the first sleep, so a stop requested before
      // the thread got here is seen.
      while (!m_stopSignal.wait_for(lock, interval, [&] { return m_stopped; })) {
        for (const auto& entry : m_operations) CheckOperation(*entry.second);
      }
    }
    scope->finish_quietly();
    Log().trace("Finishing watchdog thread.");
  } catch (const std::exception& e) {
    Log().error_exc("Thread finished with errors", e);
  }
}

void CWatchdogThread::CheckOperation(const watched_operation_t& operation) {
  // Measured on the monotonic clock: a step of the wall clock (daylight
  // saving, a correction) must not end the process for a call that is on time.
  const auto elapsed = m_settings.clock->Monotonic() - operation.started;
  // A limit is noticed at the first check after it, not at the moment it passes. With a 30 s limit
  // and the default 10 s interval, an operation added 1 s after a check is looked at after about
  // 9, 19 and 29 s and ends the process at about 39 s. A limit of 0 expires at the next check.
  if (elapsed < std::chrono::seconds(operation.timeLimitSec)) return;
  Log().error(util::str_format("Timeout ('%1' sec) is expired for operation: %2", util::to_str(operation.timeLimitSec),
                               operation.ToString()));
  Log().info("All watching operations:");
  for (const auto& entry : m_operations) Log().info(entry.second->ToString());
  Log().error("Terminating process");
  // Runs with m_lock held, so a replacement for terminate must not add or remove operations: it
  // would block on itself. If it returns, Loop goes on, and the expired operation is reported
  // again at the next check while it stays registered.
  m_settings.terminate();
}

// The identifier comes from the member m_watchdog, since the parameter is already moved from. This
// needs m_watchdog declared before m_id.
watched_operation_guard_t::watched_operation_guard_t(std::shared_ptr<CWatchdogThread> watchdog, const std::string& name,
                                                     std::int32_t timeLimitSec)
    : m_watchdog(std::move(watchdog)), m_id(m_watchdog->AddOperation(name, timeLimitSec)) {}

watched_operation_guard_t::~watched_operation_guard_t() {
  m_watchdog->RemoveOperation(m_id);
  // If this guard was the last holder, the watchdog is destroyed here and its thread joined.
  m_watchdog.reset();
}

CExceptionWatchdog::CExceptionWatchdog(std::shared_ptr<IExceptionWatchdogTarget> target, const std::string& name,
                                       std::int32_t timeLimitMs)
    : m_target(std::move(target)), m_name(name), m_timeLimitMs(timeLimitMs) {
  if (!m_target) throw exc::runtime_exc_t("CExceptionWatchdog: Incorrect parameter <target: {null}>");
}

CExceptionWatchdog::~CExceptionWatchdog() {
  Stop();
  // A thread that did not end within the stop limit still works on this
  // object: its holder joins it for as long as it takes.
  m_thread.reset();
}

void CExceptionWatchdog::Start(const std::exception& error) {
  std::lock_guard<std::mutex> control(m_controlLock);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread && !m_signalled) throw exc::runtime_exc_t("Watchdog is already active.");
    // A copy, because the caller's exception may be gone when the limit passes. The flag is
    // cleared before the new thread starts; otherwise Wait would find it set and return at once.
    m_exception = exc::clone_exception(error);
    m_signalled = false;
  }
  // The previous thread has fired or was stopped; replacing it joins what is
  // left of it.
  m_thread = std::make_shared<thread_t>(&CExceptionWatchdog::Run, this, util::str_format("Watchdog (%1)", m_name));
}

void CExceptionWatchdog::Stop() {
  std::lock_guard<std::mutex> control(m_controlLock);
  try {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Dropped before the event is set: a time-out at the same moment finds nothing to deliver.
      m_exception.reset();
      m_signalled = true;
    }
    m_event.notify_all();
    if (m_thread) {
      // m_lock must be free by now, because Wait needs it to wake up and see the flag.
      // m_controlLock stays held, so no Start can replace the thread meanwhile.
      m_thread->join(kStopJoinMs);
      m_thread.reset();
    }
  } catch (const std::exception& e) {
    Log().error_exc("Failed to stop watchdog thread.", e);
  }
}

void CExceptionWatchdog::Run(void* self) { static_cast<CExceptionWatchdog*>(self)->Wait(); }

void CExceptionWatchdog::Wait() {
  try {
    std::shared_ptr<exc::exc_base_t> fired;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // True means Stop came first: with a limit of 5000 ms, a Stop after 3000 ms ends the thread
      // with nothing delivered. False comes back with m_lock held, so the exception is taken
      // before a late Stop can drop it.
      if (m_event.wait_for(lock, std::chrono::milliseconds(m_timeLimitMs), [&] { return m_signalled; })) return;
      // Fired: delivered once, and the watchdog can be armed again.
      fired = std::move(m_exception);
      m_signalled = true;
    }
    if (fired)
      m_target->OnWatchdogException("An exception was triggered by watchdog thread.", *fired);
    else
      Log().warning("Watchdog exception was reset.");
  } catch (const std::exception& e) {
    Log().error_exc("Watchdog thread has FAILED.", e);
  }
}

}  // namespace synch::watchdog
