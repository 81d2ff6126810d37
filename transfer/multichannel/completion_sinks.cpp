// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/completion_sinks.h"

#include "logging/channels.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

// Turns the completion of a port into a Terminate call on the heap or request that a sink guards;
// a false state is ignored. The send heap is held weakly, so one already gone is skipped.
void CSendWindowCompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().warning("Triggering send heap completion sink.");
  if (const auto heap = m_heap.lock()) heap->Terminate();
}

void CTrafficHeapCompletionSink::notify(bool state) {
  if (state) m_heap->Terminate();
}

void CRecvRequestCompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().warning("Triggering recv request completion sink.");
  m_request->Terminate();
}

}  // namespace alglib::transmission::net
