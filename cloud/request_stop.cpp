// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_stop.h"

#include "core/synch/stop_evt_collection.h"
#include "core/synch/trigger.h"

namespace amazon_rest {

namespace {

// Runs under the stop port's mutex; cancelling calls only the HTTP
// library's and the task library's own callbacks, never the port.
class cancel_on_stop_t : public synch::trigger_sink_t {
 public:
  explicit cancel_on_stop_t(pplx::cancellation_token_source source) : m_source(std::move(source)) {}
  void notify(bool failed) override {
    if (failed) m_source.cancel();
  }

 private:
  pplx::cancellation_token_source m_source;
};

}  // namespace

CRequestStopScope::CRequestStopScope()
    : m_port(std::make_shared<synch::completion_port_t>()),
      m_events{synch::get_job_termination_stop_evt(), synch::get_app_shutdown_stop_evt(),
               synch::CStopEvtCollection::Instance()->GetThreadStopEvt()} {
  try {
    // A stop signalled before this point fails the port at once, and the
    // sink hears that state at once.
    for (const auto& event : m_events) synch::CStopEvt::SubscribeIfAny(event, m_port);
    m_port->subscribe_failed(std::make_shared<cancel_on_stop_t>(m_source));
  } catch (...) {
    // No destructor runs for a failed constructor: leave nothing subscribed.
    for (const auto& event : m_events) synch::CStopEvt::UnsubscribeIfAny(event, m_port);
    throw;
  }
}

// Only the events held here are touched: the process's own references to
// them may be gone already.
CRequestStopScope::~CRequestStopScope() {
  for (const auto& event : m_events) {
    try {
      synch::CStopEvt::UnsubscribeIfAny(event, m_port);
    } catch (...) {
      // Only a failed lock could throw; the logs may be gone at this point.
    }
  }
}

void CRequestStopScope::ThrowIfStopped() const { m_port->throw_if_failed(); }

}  // namespace amazon_rest
