// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/stop_evt_collection.h"

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"
#include "core/synch/thread_id.h"

namespace synch {

std::shared_ptr<CStopEvtCollection> CStopEvtCollection::Instance() {
  // A function-local static is created once, race-free, on the first call.
  static const std::shared_ptr<CStopEvtCollection> instance = std::make_shared<CStopEvtCollection>();
  return instance;
}

void CStopEvtCollection::Register(const std::shared_ptr<CStopEvt>& evt) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Replaces an earlier entry of this thread. Subscriptions made through the old event stay with
  // that event.
  m_events[get_current_thread_id()] = evt;
}

void CStopEvtCollection::Inherit(std::uint64_t creatorId) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto creator = m_events.find(creatorId);
  // When the creator has no event, the calling thread's own entry is left as it is, not cleared.
  if (creator == m_events.end()) return;
  const std::shared_ptr<CStopEvt> evt = creator->second;
  // Both threads now share one event object, so signalling it stops both. A later Register by the
  // creator changes only the creator's entry.
  m_events[get_current_thread_id()] = evt;
}

void CStopEvtCollection::Remove() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The system may give an ended thread's id to a new thread, which would find the old event here
  // if the entry stayed.
  m_events.erase(get_current_thread_id());
}

std::shared_ptr<CStopEvt> CStopEvtCollection::GetThreadStopEvt() {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto entry = m_events.find(get_current_thread_id());
  return entry == m_events.end() ? std::shared_ptr<CStopEvt>() : entry->second;
}

// The order of the list decides which reason is reported: with both process-wide events signalled,
// the result is the one that says "Job is being terminated.".
std::shared_ptr<CStopEvt> find_signalled_stop_evt() {
  for (const auto& evt : {get_job_termination_stop_evt(), get_app_shutdown_stop_evt(),
                          CStopEvtCollection::Instance()->GetThreadStopEvt()})
    if (evt && evt->IsSignalled()) return evt;
  return {};
}

void throw_if_stopped() {
  const std::shared_ptr<CStopEvt> evt = find_signalled_stop_evt();
  if (!evt) return;
  exc::runtime_exc_t stop(evt->GetReason());
  stop.add_tag(kStoppedOperationTag, std::string());
  throw stop;
}

CStopEvtsCompletionPort::CStopEvtsCompletionPort()
    : m_port(std::make_shared<completion_port_t>()),
      m_jobEvt(get_job_termination_stop_evt()),
      m_appEvt(get_app_shutdown_stop_evt()),
      m_threadEvt(CStopEvtCollection::Instance()->GetThreadStopEvt()) {
  try {
    // A signalled event fails the port but does not make this constructor throw, as
    // CStopEvtSubscription would; the holder learns of it by testing the port.
    m_jobEvt->Subscribe(m_port);
    m_appEvt->Subscribe(m_port);
    CStopEvt::SubscribeIfAny(m_threadEvt, m_port);
  } catch (...) {
    // No destructor runs for a failed constructor: leave nothing subscribed.
    m_appEvt->Unsubscribe(m_port);
    m_jobEvt->Unsubscribe(m_port);
    throw;
  }
}

// Only the events held here are touched: a holder released by a library's
// pool thread while the process exits outlives the process's own references
// to them.
CStopEvtsCompletionPort::~CStopEvtsCompletionPort() {
  try {
    m_appEvt->Unsubscribe(m_port);
    m_jobEvt->Unsubscribe(m_port);
    CStopEvt::UnsubscribeIfAny(m_threadEvt, m_port);
  } catch (const std::exception& e) {
    logging::core_logs::untagged.error_exc(e);
  } catch (...) {
  }
}

}  // namespace synch

CStopEvtThreadRegistration::CStopEvtThreadRegistration(std::uint64_t creatorId)
    : m_collection(synch::CStopEvtCollection::Instance()) {
  // Inherit and Remove act on the entry of the thread that calls them, so this object must be
  // built and destroyed on the new thread itself, with the creator's id passed in.
  m_collection->Inherit(creatorId);
}

CStopEvtThreadRegistration::~CStopEvtThreadRegistration() {
  try {
    m_collection->Remove();
  } catch (const std::exception& e) {
    logging::core_logs::untagged.error_exc("At ~CStopEvtThreadRegistration.", e);
  } catch (...) {
  }
}
