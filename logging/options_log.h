#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

// The options code logs on the general channel through these few calls, so
// that where the lines go is decided in one place.
namespace logging {

enum class options_log_level_t : std::int32_t { trace = 1, info = 2, warning = 3, error = 4 };

// Receives every record of the options code: its level, the calling thread's
// indent depth (warnings and errors are never indented) and its text, which
// may hold "\n" before continuation lines.
using options_log_sink_t = std::function<void(options_log_level_t level, std::int32_t depth, const std::string& text)>;

// Installs the receiver of the options records and returns the previous one;
// without one the records are dropped, as a log without a receiver drops them.
// Meant for start-up and tests: not synchronised with writers.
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
};

}  // namespace logging
