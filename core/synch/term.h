// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/synch/event.h"
#include "core/synch/completion_port.h"

namespace exc {

// Unwinds a worker thread quietly. It derives from nothing, so no handler
// for the standard exception family catches it on the way out: thread bodies
// catch it by its own type ahead of those handlers.
class term_exc_t {};

}  // namespace exc

namespace synch {

// The longest wait of a worker; a wait that runs out ends in an error that
// names what was awaited rather than in a hang.
inline constexpr std::int32_t kWorkerWaitMs = 1814400000;  // 21 days

// A termination flag shared by copies: set once, never reset; safe from any
// thread.
class term_flag_t {
 public:
  term_flag_t();

  void Set();
  // Tests without waiting; throws exc::term_exc_t once the flag is set.
  void ThrowIfSet() const;
  // Whether the flag was set within `ms` milliseconds.
  bool Wait(std::int32_t ms) const;

 private:
  std::shared_ptr<posix_event_t> m_event;
};

// The failure a job is stopped with: "Operation is terminated." carrying the
// tag that stop-event exceptions carry.
exc::runtime_exc_t make_termination_exc();

// A worker that ends on exc::term_exc_t while its job is still open would
// leave the other stages waiting for it: it stops the job through the port
// (a completed port is left as it is).
void report_termination(const std::shared_ptr<i_completion_port>& port);

}  // namespace synch
