// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/trace.h"

namespace logging {

namespace {

// The opening line is written before the state is looked up: the
// collection's lock must not be taken while a log's lock is held, and the
// other order is the one the hang report uses.
std::shared_ptr<monitoring::CThreadState> push_on_thread_state(const std::string& text) {
  std::shared_ptr<monitoring::CThreadState> state =
      monitoring::CThreadStatesCollection::Instance()->GetCurrentThreadRecord();
  if (state) state->PushFunction(text);
  // The scope keeps this pointer and pops from the same state it pushed to; it is empty for an
  // unregistered thread.
  return state;
}

indent_counter_t* indent_of(const channel_t& channel) {
  const std::shared_ptr<log_t> log = channel.get_log();
  // A channel without a log gives null, and the callers then skip the indentation.
  return log ? &log->get_indent_counter() : nullptr;
}

}  // namespace

trace_t::trace_t(const channel_t& channel, const std::string& text) : trace_t(false, channel, text) {}

trace_t::trace_t(bool silent, const channel_t& channel, const std::string& text) : m_channel(channel), m_text(text) {
  // Written before the indent is raised, so the opening line stands at the outer depth.
  if (!silent) m_channel.trace(m_text);
  indent_counter_t* indent = indent_of(m_channel);
  if (indent) increment_thread_indent(*indent);
  try {
    m_state = push_on_thread_state(m_text);
  } catch (...) {
    // No destructor runs for a scope that failed to open.
    if (indent) decrement_thread_indent(*indent);
    throw;
  }
}

trace_t::~trace_t() {
  // Popping does not depend on m_finished: a scope finished early stays on the thread's state
  // until it is destroyed.
  if (m_state) m_state->PopFunction();
  try {
    // An exception leaving a destructor would end the process, so a failing log write is swallowed
    // here.
    if (!m_finished) finish_failed();
  } catch (const std::exception&) {
  }
}

bool trace_t::finish() {
  if (m_finished) return false;
  // Set before the indent is lowered and before the caller writes, so a closing line that throws
  // is not tried again by the destructor. The indent drops first, which puts the closing line at
  // the opening line's depth.
  m_finished = true;
  if (indent_counter_t* indent = indent_of(m_channel)) decrement_thread_indent(*indent);
  return true;
}

void trace_t::finish_quietly() { finish(); }

void trace_t::finish_ok() {
  if (finish()) m_channel.trace(m_text + " ok.");
}

void trace_t::finish_failed() {
  if (finish()) m_channel.info(m_text + " Failed.");
}

void trace_t::finish_with_message(const std::string& message) {
  if (finish()) m_channel.trace(message);
}

// m_state is initialized from m_text, which works because m_text is declared before it.
trace_fail_t::trace_fail_t(const channel_t& channel, std::string text)
    : m_channel(channel), m_text(std::move(text)), m_state(push_on_thread_state(m_text)) {}

trace_fail_t::~trace_fail_t() {
  if (m_state) m_state->PopFunction();
  try {
    if (!m_finished) finish_failed();
  } catch (const std::exception&) {
  }
}

void trace_fail_t::finish_quietly() { m_finished = true; }

void trace_fail_t::finish_ok() { m_finished = true; }

void trace_fail_t::finish_failed() {
  if (m_finished) return;
  // Marked before writing, so the destructor does not repeat a write that threw.
  m_finished = true;
  m_channel.info(m_text + " Failed.");
}

void trace_fail_t::finish_with_message(const std::string& message) {
  if (m_finished) return;
  m_finished = true;
  m_channel.trace(message);
}

std::shared_ptr<i_trace_t> make_trace(bool failOnly, const channel_t& channel, const std::string& text) {
  if (failOnly) return std::make_shared<trace_fail_t>(channel, text);
  return std::make_shared<trace_t>(channel, text);
}

}  // namespace logging
