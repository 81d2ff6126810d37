// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/log/line_sink.h"

#include <atomic>

#include "core/exc/exceptions.h"

namespace logging {
namespace {

// Never destroyed: destructors of other statics may still log at exit.
std::atomic<std::shared_ptr<i_line_sink_t>>& installed_sink() {
  // The language runs this initialiser once, on the first call, so statics that log before main
  // find the holder ready, whatever their order of construction.
  static auto* sink = new std::atomic<std::shared_ptr<i_line_sink_t>>();
  return *sink;
}

// Stands in when no sink is installed or the sink gives no scope, so callers can finish a scope
// without testing for null.
class quiet_trace_t : public i_trace_t {
 public:
  void finish_quietly() override {}
  void finish_ok() override {}
  void finish_failed() override {}
};

// Id 0 counts as unknown and prints "n/a". The leading "\n" makes this a continuation line of the
// record it is appended to.
std::string thread_line(const std::exception& e) {
  const std::uint64_t id = exc::get_thread_id(e);
  return util::str_format("\nAn exception was thrown from thread [%1].", id != 0 ? util::to_str(id) : "n/a");
}

}  // namespace

std::unique_ptr<i_trace_t> i_line_sink_t::open_trace(core_channel_t channel, const std::string& text) {
  write(channel, core_level_t::kTrace, text);
  return std::make_unique<quiet_trace_t>();
}

std::shared_ptr<void> i_line_sink_t::open_indent(core_channel_t) { return nullptr; }

// The swap is atomic, but a thread that loaded the old sink just before may still write to it
// after this returns. Its own shared pointer keeps that sink alive until then.
std::shared_ptr<i_line_sink_t> set_line_sink(std::shared_ptr<i_line_sink_t> sink) {
  return installed_sink().exchange(std::move(sink));
}

std::string exc_record(const std::exception& e) {
  const char* what = e.what();
  return std::string(what != nullptr ? what : kNoExceptionMessage) + thread_line(e);
}

// The text "Load failed" with what() "no file" from thread 7 gives "Load failed", "no file" and
// "An exception was thrown from thread [7]." on three lines. A null what() drops the middle line,
// as the text already says what happened.
std::string exc_record(const std::string& text, const std::exception& e) {
  const char* what = e.what();
  std::string record = text;
  if (what != nullptr) record += std::string("\n") + what;
  return record + thread_line(e);
}

void core_log_t::write(core_level_t level, const std::string& text) const {
  // The local copy keeps the sink alive for the whole call, even if set_line_sink replaces it
  // meanwhile.
  const std::shared_ptr<i_line_sink_t> sink = installed_sink().load();
  if (!sink) return;
  // A failing log must not replace the error its caller is reporting, so the line is dropped.
  try {
    sink->write(m_channel, level, text);
  } catch (const std::exception&) {
  }
}

std::unique_ptr<i_trace_t> core_log_t::fail_trace(const std::string& text) const {
  const std::shared_ptr<i_line_sink_t> sink = installed_sink().load();
  if (sink) {
    std::unique_ptr<i_trace_t> scope = sink->open_fail_trace(m_channel, text);
    // A null scope from the sink falls through to the quiet one, so the result is not null.
    if (scope) return scope;
  }
  return std::make_unique<quiet_trace_t>();
}

std::unique_ptr<i_trace_t> core_log_t::trace_scope(const std::string& text) const {
  const std::shared_ptr<i_line_sink_t> sink = installed_sink().load();
  if (sink) {
    // Failing to open the scope costs only its log lines: the step it brackets still runs, with a
    // quiet scope.
    try {
      std::unique_ptr<i_trace_t> scope = sink->open_trace(m_channel, text);
      if (scope) return scope;
    } catch (const std::exception&) {
    }
  }
  return std::make_unique<quiet_trace_t>();
}

std::shared_ptr<void> core_log_t::indent_scope() const {
  const std::shared_ptr<i_line_sink_t> sink = installed_sink().load();
  // Null is a valid result here, unlike for the trace scopes: callers only hold the pointer, and
  // releasing an empty one does nothing.
  if (!sink) return nullptr;
  try {
    return sink->open_indent(m_channel);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace logging
