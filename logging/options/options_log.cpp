// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options_log.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace logging {
namespace {

// A function-local static, so the sink exists whenever the first record is written, even during
// static initialisation. It starts empty, which means no observer.
options_log_sink_t& Sink() {
  static options_log_sink_t sink;
  return sink;
}

// Writes to the channel first and to the observer second, so a channel that throws keeps the
// record from the observer. It may throw; both callers catch.
void Write(options_log_level_t level, const std::string& text) {
  const channel_t& general = channels::general();
  switch (level) {
    case options_log_level_t::trace:
      general.trace(text);
      break;
    case options_log_level_t::info:
      general.info(text);
      break;
    case options_log_level_t::warning:
      general.warning(text);
      break;
    case options_log_level_t::error:
      general.error(text);
      break;
  }
  // An empty std::function tests false; calling it would throw.
  if (const options_log_sink_t& sink = Sink()) {
    // Warnings and errors are reported at depth 0 whatever scopes are open.
    const bool indented = level == options_log_level_t::trace || level == options_log_level_t::info;
    sink(level, indented ? general.get_indent() : 0, text);
  }
}

}  // namespace

// The previous observer is handed back so that the caller can reinstall it; passing an empty one
// switches observing off.
options_log_sink_t set_options_log_sink(options_log_sink_t sink) { return std::exchange(Sink(), std::move(sink)); }

// Also swallows a std::exception thrown by the observer. Anything else thrown would end the
// process, because the function is noexcept.
void write_options_log(options_log_level_t level, const std::string& text) noexcept {
  try {
    Write(level, text);
  } catch (const std::exception&) {
    // Logging never fails its caller.
  }
}

std::string options_log_exc_text(options_log_level_t level, const std::string& text, const std::exception& e) {
  std::string record = text;
  const char* what = e.what();
  if (what != nullptr) record.append("\n").append(what);
  // An error with text "A" and what() "B" gives three lines: "A", "B" and the thread line, which
  // shows "n/a" when the thread id is 0.
  if (level == options_log_level_t::error) {
    const std::uint64_t thread = exc::get_thread_id(e);
    record += util::str_format("\nAn exception was thrown from thread [%1].",
                               thread != 0 ? util::to_str(thread) : std::string("n/a"));
  }
  return record;
}

void write_options_log_exc(options_log_level_t level, const std::string& text, const std::exception& e) noexcept {
  try {
    // The text is built inside the try block, since the allocations it needs can throw as well.
    Write(level, options_log_exc_text(level, text, e));
  } catch (const std::exception&) {
  }
}

// The opening and failure lines are written here rather than by the scope
// so that the observer sees them too; the scope indents and registers the
// step with the thread's state.
options_trace_t::options_trace_t(std::string text) : m_text(std::move(text)) {
  write_options_log(options_log_level_t::trace, m_text);
  m_scope.emplace(true, channels::general(), m_text);
}

options_trace_t::~options_trace_t() {
  if (m_finished) return;
  // Closes the scope before writing, so the failure line stands at the same depth as the opening
  // line.
  finish_quietly();
  try {
    write_options_log(options_log_level_t::info, m_text + " Failed.");
  } catch (const std::exception&) {
  }
}

void options_trace_t::finish_quietly() noexcept {
  if (m_finished) return;
  // Set before the call, so a scope that throws while finishing is not finished a second time by
  // the destructor.
  m_finished = true;
  try {
    m_scope->finish_quietly();
  } catch (const std::exception&) {
  }
}

}  // namespace logging
