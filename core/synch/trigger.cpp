// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/trigger.h"

#include "core/synch/completion_port.h"

namespace synch {

bool trigger_t::get_state() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_state;
}

void trigger_t::subscribe(std::shared_ptr<trigger_sink_t> sink) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sinks.push_back(sink);
  sink->notify(m_state);
}

void trigger_t::set_state(bool state) {
  // Lock order: trigger, then whatever the sinks lock (a condition
  // variable's own mutex); a port locks itself before its triggers.
  std::lock_guard<std::mutex> guard(m_mutex);
  if (state == m_state) return;
  m_state = state;
  for (const auto& sink : m_sinks) sink->notify(state);
}

boost_condvar_trigger_sink::boost_condvar_trigger_sink(std::shared_ptr<std::condition_variable> condition,
                                                       bool notifyAll)
    : m_notifyAll(notifyAll), m_condition(std::move(condition)) {}

void boost_condvar_trigger_sink::notify(bool) {
  if (m_notifyAll)
    m_condition->notify_all();
  else
    m_condition->notify_one();
}

void subscribe_condvar_to_port(std::shared_ptr<std::condition_variable> condition,
                               const std::shared_ptr<i_completion_port>& port, bool notifyAll) {
  port->subscribe_completed(std::make_shared<boost_condvar_trigger_sink>(std::move(condition), notifyAll));
}

void subscribe_condvar_to_trigger(std::shared_ptr<std::condition_variable> condition, trigger_t& trigger,
                                  bool notifyAll) {
  trigger.subscribe(std::make_shared<boost_condvar_trigger_sink>(std::move(condition), notifyAll));
}

}  // namespace synch
