// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxcancellation_token.h>

#include <memory>

#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"

namespace amazon_rest {

// Ties one REST request, all its attempts and the waits between them, to the
// process's stop events (application shutdown, job termination) and to the
// stop event of the thread that made it. Once one of them is signalled the
// token is cancelled: the HTTP library drops the connection at once, so a
// stop does not wait for the request time-out, and a wait between attempts
// ends. Cancel() does the same for an answer refused on its headers, so the
// library stops reading it. Held by the request's continuations; the
// subscriptions go with the last of them, which a thread of the HTTP
// library's pool may release after the request's task has completed, even
// while the process exits: the scope keeps the events it subscribed to.
class CRequestStopScope {
 public:
  CRequestStopScope();
  ~CRequestStopScope();
  CRequestStopScope(const CRequestStopScope&) = delete;
  CRequestStopScope& operator=(const CRequestStopScope&) = delete;

  pplx::cancellation_token Token() const { return m_source.get_token(); }
  void Cancel() { m_source.cancel(); }
  // Throws the failure of the signalled stop event (its reason, tagged as a
  // stopped operation); returns when none was signalled.
  void ThrowIfStopped() const;

 private:
  pplx::cancellation_token_source m_source;
  std::shared_ptr<synch::completion_port_t> m_port;
  // The job-termination, application-shutdown and creating thread's events
  // (the last may be empty).
  std::shared_ptr<synch::CStopEvt> m_events[3];
};

}  // namespace amazon_rest
