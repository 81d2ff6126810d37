// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/util/format.h"
#include "logging/line_format.h"
#include "logging/log.h"

namespace logging {

// A tag bound to a log. Copies share the log and the line format, so a
// set_tag shows in every copy. Channels are used by all threads without a
// lock; no operation throws for a failure of the log.
//
// Depths: trace and info write at the calling thread's current depth in the
// channel's log, warnings and errors always at depth 0. The "fmt" overloads
// fill "%1".."%4" (and "{}") with util::str_format, each value through its
// to_str. A "\n" in a text makes the rest a continuation line (">>  |" on
// warnings and errors).
class channel_t {
 public:
  // Tag field of five blanks, on the process log: for short-lived channels.
  channel_t();
  // On the process log.
  explicit channel_t(const std::string& tag);
  channel_t(const std::string& tag, std::shared_ptr<log_t> log);

  void trace(const std::string& text) const;
  void trace(std::int32_t depth, const std::string& text) const;
  void info(const std::string& text) const;
  void info(std::int32_t depth, const std::string& text) const;
  void info_unindented(const std::string& text) const;

  void warning(const std::string& text) const;
  template <class A1, class... A>
  void warning(const std::string& format, const A1& a1, const A&... rest) const {
    static_assert(sizeof...(rest) < 4, "at most 4 arguments");
    warning(util::str_format(format, a1, rest...));
  }
  // The text, then what() as a continuation line when there is one.
  void warning_exc(const std::string& text, const std::exception& e) const;
  template <class A1>
  void warning_exc(const std::string& format, const A1& a1, const std::exception& e) const {
    warning_exc(util::str_format(format, a1), e);
  }
  template <class A1, class A2>
  void warning_exc(const std::string& format, const A1& a1, const A2& a2, const std::exception& e) const {
    warning_exc(util::str_format(format, a1, a2), e);
  }
  template <class A1, class A2, class A3>
  void warning_exc(const std::string& format, const A1& a1, const A2& a2, const A3& a3, const std::exception& e) const {
    warning_exc(util::str_format(format, a1, a2, a3), e);
  }
  template <class A1, class A2, class A3, class A4>
  void warning_exc(const std::string& format, const A1& a1, const A2& a2, const A3& a3, const A4& a4,
                   const std::exception& e) const {
    warning_exc(util::str_format(format, a1, a2, a3, a4), e);
  }
  // what() as a warning; an exception without a text is written as an error.
  void warning_exc(const std::exception& e) const;

  void error(const std::string& text) const;
  template <class A1, class... A>
  void error(const std::string& format, const A1& a1, const A&... rest) const {
    static_assert(sizeof...(rest) < 4, "at most 4 arguments");
    error(util::str_format(format, a1, rest...));
  }
  // what() (or "Exception message is not available."), then the line naming
  // the thread that created the exception.
  void error_exc(const std::exception& e) const;
  // The text, what() as a continuation line when there is one, then the thread line.
  void error_exc(const std::string& text, const std::exception& e) const;
  template <class A1>
  void error_exc(const std::string& format, const A1& a1, const std::exception& e) const {
    error_exc(util::str_format(format, a1), e);
  }
  template <class A1, class A2>
  void error_exc(const std::string& format, const A1& a1, const A2& a2, const std::exception& e) const {
    error_exc(util::str_format(format, a1, a2), e);
  }
  template <class A1, class A2, class A3>
  void error_exc(const std::string& format, const A1& a1, const A2& a2, const A3& a3, const std::exception& e) const {
    error_exc(util::str_format(format, a1, a2, a3), e);
  }
  template <class A1, class A2, class A3, class A4>
  void error_exc(const std::string& format, const A1& a1, const A2& a2, const A3& a3, const A4& a4,
                 const std::exception& e) const {
    error_exc(util::str_format(format, a1, a2, a3, a4), e);
  }

  std::shared_ptr<log_t> get_log() const { return m_log; }
  std::shared_ptr<format::line_format_t> get_format() const { return m_format; }
  // Changes every copy of the channel; must not run while the channel is in use.
  void set_tag(const std::string& tag);
  // The calling thread's depth in the channel's log.
  std::int32_t get_indent() const;
  bool get_log_flag() const;
  // "****" while the log hides details, else the text.
  std::string mask_sensitive(const std::string& text) const;

 private:
  void write(std::int32_t level, std::int32_t depth, const std::string& text) const;
  void write_at_current_depth(std::int32_t level, const std::string& text) const;

  std::shared_ptr<log_t> m_log;
  std::shared_ptr<format::line_format_t> m_format;
};

// Raises the calling thread's depth in a log for its lifetime.
class indent_scope_t {
 public:
  // On the process log.
  indent_scope_t();
  explicit indent_scope_t(const channel_t& channel);
  ~indent_scope_t();
  indent_scope_t(const indent_scope_t&) = delete;
  indent_scope_t& operator=(const indent_scope_t&) = delete;

 private:
  std::shared_ptr<log_t> m_log;
};

}  // namespace logging
