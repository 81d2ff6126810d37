// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/term.h"

namespace synch {

namespace {
// Has to stay equal to kStoppedOperationTag in stop_evt.h, or this failure would no longer carry
// the tag of a signalled stop event.
constexpr std::int32_t kStopTag = 4;
}

term_flag_t::term_flag_t() : m_event(std::make_shared<posix_event_t>(false)) {}

void term_flag_t::Set() { m_event->set(); }

void term_flag_t::ThrowIfSet() const {
  if (m_event->wait(0)) throw exc::term_exc_t();
}

bool term_flag_t::Wait(std::int32_t ms) const { return m_event->wait(ms); }

exc::runtime_exc_t make_termination_exc() {
  exc::runtime_exc_t error("Operation is terminated.");
  error.add_tag(kStopTag);
  return error;
}

void report_termination(const std::shared_ptr<i_completion_port>& port) {
  // A null port is skipped, so a worker that has none may call this too.
  if (port && !port->is_completed()) port->set_failed(make_termination_exc());
}

}  // namespace synch
