// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/synch/trigger.h"
#include "transfer/processing_token.h"

namespace alglib::transmission {

// The tokens that are ready for the run thread of a pipeline, first in,
// first out. Stage threads push (through the sink), the run thread alone
// pops. A trigger that is true exactly while a token waits lets the run
// thread wait for work together with other events.
//
// Lock order: the queue's mutex, then the trigger's lock, then whatever the
// subscriber takes; a subscriber must not call back into the queue.
class processing_queue_t {
 public:
  processing_queue_t() = default;
  processing_queue_t(const processing_queue_t&) = delete;
  processing_queue_t& operator=(const processing_queue_t&) = delete;

  void push(const token_ptr_t& token);
  // "Processing queue is empty." when no token waits; nothing changes then.
  token_ptr_t pop();
  // The sink hears the current state at once, then every change.
  void subscribe(std::shared_ptr<synch::trigger_sink_t> sink);
  std::uint64_t size() const;
  // prefix + "=" + each queued token's current state followed by "|", one
  // info line on "alg".
  void Dump(const std::string& prefix) const;

 private:
  mutable std::mutex m_mutex;
  std::deque<token_ptr_t> m_tokens;
  std::uint64_t m_count = 0;
  synch::trigger_t m_notEmpty{false};
};

}  // namespace alglib::transmission
