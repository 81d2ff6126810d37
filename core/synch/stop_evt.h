// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/synch/completion_port.h"
#include "core/synch/stop_waitable.h"

namespace synch {

// The event tag that marks an exception as a stopped operation.
inline constexpr std::int32_t kStoppedOperationTag = 4;

// Tells long-running work that it has to end. Subscribed completion ports are
// failed with the reason when the event is signalled (or at once when they
// subscribe to a signalled event); the waitable event is set at the same
// moment, for waiters that poll descriptors (handles on Windows). There is no reset.
class CStopEvt {
 public:
  CStopEvt();
  explicit CStopEvt(const std::string& reason);
  ~CStopEvt();
  CStopEvt(const CStopEvt&) = delete;
  CStopEvt& operator=(const CStopEvt&) = delete;

  bool IsSignalled() const;
  std::string GetReason() const;
  std::shared_ptr<stop_waitable_event_t> GetWaitableEvent() const;

  // Keeps the port alive until Unsubscribe; subscribing it again replaces
  // the entry. A signalled event fails the port at once, without the tag.
  void Subscribe(const std::shared_ptr<i_completion_port>& port);
  void Unsubscribe(const std::shared_ptr<i_completion_port>& port);
  // Fails every subscriber, in ascending order of port address, with the
  // reason tagged as a stopped operation. Subscribers run on this thread
  // after the event's mutex is released, so they may (un)subscribe.
  void Signal();
  void Signal(const std::string& reason);

  static void SubscribeIfAny(const std::shared_ptr<CStopEvt>& evt, const std::shared_ptr<i_completion_port>& port);
  static void UnsubscribeIfAny(const std::shared_ptr<CStopEvt>& evt, const std::shared_ptr<i_completion_port>& port);

 private:
  mutable std::mutex m_mutex;
  bool m_signalled = false;
  std::string m_reason;
  std::shared_ptr<stop_waitable_event_t> m_waitable;
  std::map<std::uint64_t, std::shared_ptr<i_completion_port>> m_subscribers;
};

// The process-wide events: "Application is shutting down." and
// "Job is being terminated.".
std::shared_ptr<CStopEvt> get_app_shutdown_stop_evt();
std::shared_ptr<CStopEvt> get_job_termination_stop_evt();

// Ties a port to a stop event for the length of a scope: the calling
// thread's own event by default. Throws the stop failure from the
// constructor when the port is already failed.
class CStopEvtSubscription {
 public:
  explicit CStopEvtSubscription(const std::shared_ptr<i_completion_port>& port);
  CStopEvtSubscription(const std::shared_ptr<i_completion_port>& port, const std::shared_ptr<CStopEvt>& evt);
  ~CStopEvtSubscription();
  CStopEvtSubscription(const CStopEvtSubscription&) = delete;
  CStopEvtSubscription& operator=(const CStopEvtSubscription&) = delete;

 private:
  std::shared_ptr<CStopEvt> m_evt;
  std::shared_ptr<i_completion_port> m_port;
};

}  // namespace synch

// Ties a port to the application-shutdown, job-termination and calling
// thread's stop events for the length of a scope.
class CAllStopEvtsSubscription {
 public:
  explicit CAllStopEvtsSubscription(const std::shared_ptr<synch::i_completion_port>& port);
  ~CAllStopEvtsSubscription();
  CAllStopEvtsSubscription(const CAllStopEvtsSubscription&) = delete;
  CAllStopEvtsSubscription& operator=(const CAllStopEvtsSubscription&) = delete;

 private:
  std::shared_ptr<synch::CStopEvt> m_evt;
  std::shared_ptr<synch::i_completion_port> m_port;
};
