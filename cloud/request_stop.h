// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxcancellation_token.h>

#include "core/synch/stop_evt_collection.h"

namespace amazon_rest {

// Ties one REST request, all its attempts and the waits between them, to the
// process's stop events (application shutdown, job termination) and to the
// stop event of the thread that made it. Once one of them is signalled the
// token is cancelled: the HTTP library drops the connection at once, so a
// stop does not wait for the request time-out, and a wait between attempts
// ends. Held by the request's continuations; the subscriptions go with the
// last of them.
class CRequestStopScope {
 public:
  CRequestStopScope();
  CRequestStopScope(const CRequestStopScope&) = delete;
  CRequestStopScope& operator=(const CRequestStopScope&) = delete;

  pplx::cancellation_token Token() const { return m_source.get_token(); }
  // Throws the failure of the signalled stop event (its reason, tagged as a
  // stopped operation); returns when none was signalled.
  void ThrowIfStopped() const;

 private:
  pplx::cancellation_token_source m_source;
  synch::CStopEvtsCompletionPort m_stops;
};

}  // namespace amazon_rest
