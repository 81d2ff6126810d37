#include "logging/options_log.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace logging {
namespace {

options_log_sink_t& Sink() {
  static options_log_sink_t sink;
  return sink;
}

thread_local std::int32_t t_depth = 0;

void Deliver(options_log_level_t level, std::int32_t depth, const std::string& text) noexcept {
  try {
    if (const options_log_sink_t& sink = Sink()) sink(level, depth, text);
  } catch (const std::exception&) {
    // Logging never fails its caller.
  }
}

}  // namespace

options_log_sink_t set_options_log_sink(options_log_sink_t sink) { return std::exchange(Sink(), std::move(sink)); }

void write_options_log(options_log_level_t level, const std::string& text) noexcept {
  const bool indented = level == options_log_level_t::trace || level == options_log_level_t::info;
  Deliver(level, indented ? t_depth : 0, text);
}

std::string options_log_exc_text(options_log_level_t level, const std::string& text, const std::exception& e) {
  std::string record = text;
  const char* what = e.what();
  if (what != nullptr) record.append("\n").append(what);
  if (level == options_log_level_t::error) {
    const std::uint64_t thread = exc::get_thread_id(e);
    record += util::str_format("\nAn exception was thrown from thread [%1].",
                               thread != 0 ? util::to_str(thread) : std::string("n/a"));
  }
  return record;
}

void write_options_log_exc(options_log_level_t level, const std::string& text, const std::exception& e) noexcept {
  try {
    write_options_log(level, options_log_exc_text(level, text, e));
  } catch (const std::exception&) {
  }
}

options_trace_t::options_trace_t(std::string text) : m_text(std::move(text)) {
  write_options_log(options_log_level_t::trace, m_text);
  ++t_depth;
}

options_trace_t::~options_trace_t() {
  if (m_finished) return;
  finish_quietly();
  try {
    write_options_log(options_log_level_t::info, m_text + " Failed.");
  } catch (const std::exception&) {
  }
}

void options_trace_t::finish_quietly() noexcept {
  if (m_finished) return;
  m_finished = true;
  if (t_depth > 0) --t_depth;
}

}  // namespace logging
