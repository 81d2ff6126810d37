// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "logging/trace.h"

// The options code logs on the general channel through these few calls.
namespace logging {

enum class options_log_level_t : std::int32_t { trace = 1, info = 2, warning = 3, error = 4 };

// Sees every record the options code writes: its level (which the log
// itself does not show for trace and info), the depth it is written at and
// its text, which may hold "\n" before continuation lines.
using options_log_sink_t = std::function<void(options_log_level_t level, std::int32_t depth, const std::string& text)>;

// Installs an observer beside the general channel and returns the previous
// one. Meant for tests: not synchronised with writers.
options_log_sink_t set_options_log_sink(options_log_sink_t sink);

// Never throws: a record that cannot be written is dropped.
void write_options_log(options_log_level_t level, const std::string& text) noexcept;

// The channel's forms with an exception: the text, then what() as a
// continuation line; errors end with the line naming the thread that
// created the exception.
std::string options_log_exc_text(options_log_level_t level, const std::string& text, const std::exception& e);
void write_options_log_exc(options_log_level_t level, const std::string& text, const std::exception& e) noexcept;

// A trace scope on the general channel: writes its text at trace level and
// indents the lines of this thread until it ends; ended by an exception (not
// finished), it writes text + " Failed." at info level.
class options_trace_t {
 public:
  explicit options_trace_t(std::string text);
  options_trace_t(const options_trace_t&) = delete;
  options_trace_t& operator=(const options_trace_t&) = delete;
  ~options_trace_t();

  // Ends the scope without a closing line.
  void finish_quietly() noexcept;

 private:
  std::string m_text;
  bool m_finished = false;
  // Opened once the opening line is written at the outer depth.
  std::optional<trace_t> m_scope;
};

}  // namespace logging
