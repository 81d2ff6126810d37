// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/completion_port.h"

#include "core/exc/rethrow.h"

namespace synch {

bool completion_port_t::is_completed() const {
  // Lock order: port, then its triggers.
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_completed.get_state();
}

void completion_port_t::set_completed() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_completed.set_state(true);
}

void completion_port_t::store_failure(std::shared_ptr<exc::exc_base_t> error) {
  // Lock order: port, then trigger, then the sinks' condition variables.
  std::lock_guard<std::mutex> guard(m_mutex);
  // The first failure is the cause; later ones are mostly its consequences
  // (stops, terminations, follow-on errors) and must not hide it.
  if (!m_error) m_error = std::move(error);
  m_completed.set_state(true);
  m_failed.set_state(true);
}

void completion_port_t::set_failed(const std::exception& e) { store_failure(clone_for_port(e)); }

void completion_port_t::set_failed_with_msg(const std::string& text, const std::exception& e) {
  auto copy = clone_for_port(e);
  copy->add_trace_msg(text);
  store_failure(std::move(copy));
}

void completion_port_t::throw_if_failed() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // rethrow() throws a copy: the stored one stays private to the port.
  if (m_error) m_error->rethrow();
}

std::shared_ptr<exc::exc_base_t> completion_port_t::get_exception() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_error;
}

std::string completion_port_t::get_error_text() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_error ? std::string(m_error->what()) : std::string();
}

bool completion_port_t::is_failed() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_error != nullptr;
}

void completion_port_t::subscribe_completed(std::shared_ptr<trigger_sink_t> sink) {
  m_completed.subscribe(std::move(sink));
}

void completion_port_t::subscribe_failed(std::shared_ptr<trigger_sink_t> sink) { m_failed.subscribe(std::move(sink)); }

std::string completion_port_t::get_first_error_msg() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_error ? m_error->get_first_msg() : std::string();
}

}  // namespace synch
