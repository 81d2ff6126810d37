// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/log/trace_scope.h"
#include "core/util/format.h"

namespace logging {

// The channels of the process log that core writes to.
enum class core_channel_t : std::uint8_t {
  kUntagged,  // a short-lived channel with the five-blank tag field
  kGeneral,   // the general channel (empty tag)
  kCli,       // "cli"
  kDmn,       // "dmn": the asynchronous request processing of the Windows build
};

// Trace and info lines go at the calling thread's current depth, warnings
// and errors at depth 0, as on any channel of the log.
enum class core_level_t : std::uint8_t { kTrace, kInfo, kWarning, kError };

// Where core's log lines go. core lies below the log and cannot name it:
// the logging library installs its implementation at start-up
// (logging::InstallCoreServices). Until one is installed every line is
// dropped, as the process log drops the lines written before it has a
// receiver. Called from any thread; never throws.
class i_line_sink_t {
 public:
  virtual ~i_line_sink_t() = default;
  // One record; a "\n" in the text starts a continuation line.
  virtual void write(core_channel_t channel, core_level_t level, const std::string& text) = 0;
  // A failure-only scope on the channel: silent while things go well, the
  // text + " Failed." at info level when it ends unfinished or failed. While
  // it lives, its text stands on the thread's state for hang reports.
  virtual std::unique_ptr<i_trace_t> open_fail_trace(core_channel_t channel, const std::string& text) = 0;
  // A scope at trace level: the text when it opens, the thread's lines one
  // step deeper while it lives, the text + " ok." or " Failed." when it ends.
  // This one writes the opening line and nothing more.
  virtual std::unique_ptr<i_trace_t> open_trace(core_channel_t channel, const std::string& text);
  // Raises the calling thread's depth in the channel's log while the
  // returned object lives, as the log's indent scope does. This one raises
  // nothing.
  virtual std::shared_ptr<void> open_indent(core_channel_t channel);
};

// Returns the previous sink; null puts back the one that drops every line.
std::shared_ptr<i_line_sink_t> set_line_sink(std::shared_ptr<i_line_sink_t> sink);

// The text logged for an exception without a message.
inline constexpr char kNoExceptionMessage[] = "Exception message is not available.";

// The records of exceptions, built in one place for core and the log's
// channels: what() (or "Exception message is not available.") and the line
// naming the thread that created the exception; with a text, the text, then
// what() as a continuation line when there is one, then the thread line.
std::string exc_record(const std::exception& e);
std::string exc_record(const std::string& text, const std::exception& e);

// A channel of the process log as core sees it: the operations of
// logging::channel_t that core uses, with the same record texts.
class core_log_t {
 public:
  explicit constexpr core_log_t(core_channel_t channel) : m_channel(channel) {}

  void trace(const std::string& text) const { write(core_level_t::kTrace, text); }
  void info(const std::string& text) const { write(core_level_t::kInfo, text); }
  void warning(const std::string& text) const { write(core_level_t::kWarning, text); }
  template <class A1, class... A>
  void warning(const std::string& format, const A1& a1, const A&... rest) const {
    static_assert(sizeof...(rest) < 4, "at most 4 arguments");
    warning(util::str_format(format, a1, rest...));
  }
  void error(const std::string& text) const { write(core_level_t::kError, text); }
  template <class A1, class... A>
  void error(const std::string& format, const A1& a1, const A&... rest) const {
    static_assert(sizeof...(rest) < 4, "at most 4 arguments");
    error(util::str_format(format, a1, rest...));
  }
  void error_exc(const std::exception& e) const { error(exc_record(e)); }
  void error_exc(const std::string& text, const std::exception& e) const { error(exc_record(text, e)); }
  template <class A1>
  void error_exc(const std::string& format, const A1& a1, const std::exception& e) const {
    error_exc(util::str_format(format, a1), e);
  }
  template <class A1, class A2>
  void error_exc(const std::string& format, const A1& a1, const A2& a2, const std::exception& e) const {
    error_exc(util::str_format(format, a1, a2), e);
  }
  std::unique_ptr<i_trace_t> fail_trace(const std::string& text) const;
  std::unique_ptr<i_trace_t> trace_scope(const std::string& text) const;
  // The thread's lines one step deeper while the returned object lives;
  // never throws (a failure indents nothing).
  std::shared_ptr<void> indent_scope() const;

 private:
  void write(core_level_t level, const std::string& text) const;

  core_channel_t m_channel;
};

namespace core_logs {
inline constexpr core_log_t untagged{core_channel_t::kUntagged};
inline constexpr core_log_t general{core_channel_t::kGeneral};
inline constexpr core_log_t cli{core_channel_t::kCli};
inline constexpr core_log_t dmn{core_channel_t::kDmn};
}  // namespace core_logs

}  // namespace logging
