// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_stop.h"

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

CRequestStopScope::CRequestStopScope() {
  // A stop signalled before this point fails the port already, and the
  // sink hears that state at once.
  m_stops.GetPort()->subscribe_failed(std::make_shared<cancel_on_stop_t>(m_source));
}

void CRequestStopScope::ThrowIfStopped() const { m_stops.GetPort()->throw_if_failed(); }

}  // namespace amazon_rest
