// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/stop_evt.h"

#include <exception>
#include <vector>

#include "core/log/line_sink.h"
#include "core/synch/stop_evt_collection.h"

namespace synch {
namespace {

// The key is the address of the port object, so two shared pointers to one port give the same key.
// The map entry keeps its port alive, so no other port can take that address while the key is in
// use.
std::uint64_t port_identity(const std::shared_ptr<i_completion_port>& port) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(port.get()));
}

// Runs one clean-up step of a destructor; a failure is logged and the next
// step still runs.
template <class F>
void logged_step(const char* text, F&& step) noexcept {
  // Both handlers are needed because an exception leaving this noexcept function would end the
  // process. One from outside the std::exception family is dropped without a log line, as it has
  // no text to write.
  try {
    step();
  } catch (const std::exception& e) {
    logging::core_logs::untagged.error_exc(text, e);
  } catch (...) {
  }
}

}  // namespace

CStopEvt::CStopEvt() : CStopEvt("Operation is terminated.") {}

CStopEvt::CStopEvt(const std::string& reason)
    : m_reason(reason), m_waitable(std::make_shared<stop_waitable_event_t>(false)) {}

CStopEvt::~CStopEvt() = default;

bool CStopEvt::IsSignalled() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_signalled;
}

std::string CStopEvt::GetReason() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_reason;
}

std::shared_ptr<stop_waitable_event_t> CStopEvt::GetWaitableEvent() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_waitable;
}

void CStopEvt::Subscribe(const std::shared_ptr<i_completion_port>& port) {
  // Lock order: stop event, then port, then its triggers and sinks.
  std::lock_guard<std::mutex> guard(m_mutex);
  // The entry and the flag are handled under the same mutex as in Signal, so no port misses a
  // stop: one added before Signal takes its copy is in that copy, and one added later finds
  // m_signalled set. Unlike in Signal, the port is failed here with m_mutex held, and the mutex is
  // not recursive, so nothing that set_failed runs on this thread may call back into this event.
  m_subscribers[port_identity(port)] = port;
  if (m_signalled) port->set_failed(exc::runtime_exc_t(m_reason));
}

void CStopEvt::Unsubscribe(const std::shared_ptr<i_completion_port>& port) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Erasing a port that is not subscribed does nothing. A Signal already past its copy of the map
  // can still fail the port after this returns.
  m_subscribers.erase(port_identity(port));
}

// GetReason releases the mutex before the other overload locks it again; holding it across both
// would deadlock.
void CStopEvt::Signal() { Signal(GetReason()); }

void CStopEvt::Signal(const std::string& reason) {
  std::map<std::uint64_t, std::shared_ptr<i_completion_port>> subscribers;
  std::exception_ptr waitableFailure;
  {
    // Lock order: stop event, then its waitable event.
    std::lock_guard<std::mutex> guard(m_mutex);
    // A second call is not ignored: it replaces the reason and fails the ports subscribed at that
    // time.
    m_reason = reason;
    m_signalled = true;
    // The copied shared pointers keep each port alive through the loop below, even if a subscriber
    // unsubscribes another port meanwhile.
    subscribers = m_subscribers;
    try {
      m_waitable->Set(true);
    } catch (...) {
      // The subscribers must still hear of the stop; the caller learns of
      // the failure afterwards.
      waitableFailure = std::current_exception();
    }
  }
  // Built from the parameter and not from m_reason, which another Signal may change once the mutex
  // is released.
  exc::runtime_exc_t stop(reason);
  stop.add_tag(kStoppedOperationTag, std::string());
  // Called without the event's mutex: a subscriber may (un)subscribe.
  for (const auto& [identity, port] : subscribers) port->set_failed(stop);
  if (waitableFailure) std::rethrow_exception(waitableFailure);
}

void CStopEvt::SubscribeIfAny(const std::shared_ptr<CStopEvt>& evt, const std::shared_ptr<i_completion_port>& port) {
  if (evt) evt->Subscribe(port);
}

void CStopEvt::UnsubscribeIfAny(const std::shared_ptr<CStopEvt>& evt, const std::shared_ptr<i_completion_port>& port) {
  if (evt) evt->Unsubscribe(port);
}

std::shared_ptr<CStopEvt> get_app_shutdown_stop_evt() {
  static const std::shared_ptr<CStopEvt> evt = std::make_shared<CStopEvt>("Application is shutting down.");
  return evt;
}

std::shared_ptr<CStopEvt> get_job_termination_stop_evt() {
  static const std::shared_ptr<CStopEvt> evt = std::make_shared<CStopEvt>("Job is being terminated.");
  return evt;
}

CStopEvtSubscription::CStopEvtSubscription(const std::shared_ptr<i_completion_port>& port)
    : CStopEvtSubscription(port, CStopEvtCollection::Instance()->GetThreadStopEvt()) {}

CStopEvtSubscription::CStopEvtSubscription(const std::shared_ptr<i_completion_port>& port,
                                           const std::shared_ptr<CStopEvt>& evt)
    : m_evt(evt), m_port(port) {
  // A signalled event fails the port inside Subscribe, so the check that follows sees the stop at
  // once. With an empty event nothing is subscribed, but a port that had already failed still
  // throws.
  CStopEvt::SubscribeIfAny(m_evt, m_port);
  try {
    m_port->throw_if_failed();
  } catch (...) {
    // No destructor runs for a failed constructor: drop the subscription
    // here, or the event would keep the port for ever.
    logged_step("At ~CStopEvtSubscription.", [this] { CStopEvt::UnsubscribeIfAny(m_evt, m_port); });
    throw;
  }
}

CStopEvtSubscription::~CStopEvtSubscription() {
  logged_step("At ~CStopEvtSubscription.", [this] { CStopEvt::UnsubscribeIfAny(m_evt, m_port); });
}

}  // namespace synch

namespace {

// Each event gets a step of its own, so a failure at one does not leave the port subscribed to the
// next. The constructor also calls this when it stopped halfway, which works because removing a
// port that was not added has no effect.
void unsubscribe_all(const std::shared_ptr<synch::CStopEvt>& threadEvt,
                     const std::shared_ptr<synch::i_completion_port>& port) noexcept {
  const char* text = "At ~CAllStopEvtsSubscription.";
  synch::logged_step(text, [&] { synch::CStopEvt::UnsubscribeIfAny(threadEvt, port); });
  synch::logged_step(text, [&] { synch::get_job_termination_stop_evt()->Unsubscribe(port); });
  synch::logged_step(text, [&] { synch::get_app_shutdown_stop_evt()->Unsubscribe(port); });
}

}  // namespace

// The thread's event is looked up once and kept, so the destructor unsubscribes from the same
// event even if the thread's entry has been replaced or removed since.
CAllStopEvtsSubscription::CAllStopEvtsSubscription(const std::shared_ptr<synch::i_completion_port>& port)
    : m_evt(synch::CStopEvtCollection::Instance()->GetThreadStopEvt()), m_port(port) {
  try {
    synch::get_app_shutdown_stop_evt()->Subscribe(m_port);
    synch::get_job_termination_stop_evt()->Subscribe(m_port);
    synch::CStopEvt::SubscribeIfAny(m_evt, m_port);
    m_port->throw_if_failed();
  } catch (...) {
    // A failed constructor leaves no subscription behind.
    unsubscribe_all(m_evt, m_port);
    throw;
  }
}

CAllStopEvtsSubscription::~CAllStopEvtsSubscription() { unsubscribe_all(m_evt, m_port); }
