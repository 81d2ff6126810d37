// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/channel.h"

#include "core/log/line_sink.h"

namespace logging {

// Turns calls on a channel into lines of its log: the public methods choose a level and a depth,
// and two private writers pass the text with the shared line format to write_line. A channel
// without a log drops its text and raises no error. An indent scope moves the calling thread's
// counter for one log, and the trace and info calls without a depth read that same counter, so
// scopes opened for the same log on the same thread set their indentation.
channel_t::channel_t() : m_log(get_process_log()), m_format(std::make_shared<format::line_format_t>()) {}

channel_t::channel_t(const std::string& tag)
    : m_log(get_process_log()), m_format(std::make_shared<format::line_format_t>(tag)) {}

channel_t::channel_t(const std::string& tag, std::shared_ptr<log_t> log)
    : m_log(std::move(log)), m_format(std::make_shared<format::line_format_t>(tag)) {}

void channel_t::write(std::int32_t level, std::int32_t depth, const std::string& text) const {
  const std::shared_ptr<log_t> log = m_log;
  if (log) log->write_line(level, depth, m_format, text);
}

// The depth is read after the null test, because the counter it comes from belongs to the log.
void channel_t::write_at_current_depth(std::int32_t level, const std::string& text) const {
  const std::shared_ptr<log_t> log = m_log;
  if (log) log->write_line(level, get_thread_indent(log->get_indent_counter()), m_format, text);
}

void channel_t::trace(const std::string& text) const { write_at_current_depth(kLevelTrace, text); }

void channel_t::trace(std::int32_t depth, const std::string& text) const { write(kLevelTrace, depth, text); }

void channel_t::info(const std::string& text) const { write_at_current_depth(kLevelInfo, text); }

void channel_t::info(std::int32_t depth, const std::string& text) const { write(kLevelInfo, depth, text); }

void channel_t::info_unindented(const std::string& text) const { write(kLevelInfo, 0, text); }

void channel_t::warning(const std::string& text) const { write(kLevelWarning, 0, text); }

// Only a null what() counts as no text. "open failed" with a what() of "denied" becomes "open
// failed\ndenied", and an empty what() still adds the line break.
void channel_t::warning_exc(const std::string& text, const std::exception& e) const {
  const char* what = e.what();
  if (what == nullptr)
    write(kLevelWarning, 0, text);
  else
    write(kLevelWarning, 0, text + "\n" + what);
}

void channel_t::warning_exc(const std::exception& e) const {
  const char* what = e.what();
  if (what == nullptr)
    write(kLevelError, 0, kNoExceptionMessage);
  else
    write(kLevelWarning, 0, what);
}

void channel_t::error(const std::string& text) const { write(kLevelError, 0, text); }

void channel_t::error_exc(const std::exception& e) const { write(kLevelError, 0, exc_record(e)); }

void channel_t::error_exc(const std::string& text, const std::exception& e) const {
  write(kLevelError, 0, exc_record(text, e));
}

void channel_t::set_tag(const std::string& tag) { m_format->set_tag(tag); }

// Without a log there is no counter to read, so the depth is 0.
std::int32_t channel_t::get_indent() const { return m_log ? get_thread_indent(m_log->get_indent_counter()) : 0; }

bool channel_t::get_log_flag() const { return m_log && m_log->get_log_flag(); }

// The mask has the same four characters for a text of any length, so the length does not show
// either.
std::string channel_t::mask_sensitive(const std::string& text) const { return get_log_flag() ? "****" : text; }

indent_scope_t::indent_scope_t() : m_log(get_process_log()) { increment_thread_indent(m_log->get_indent_counter()); }

// Keeps its own reference to the log, so the destructor lowers the counter raised here even if the
// channel is gone by then.
indent_scope_t::indent_scope_t(const channel_t& channel) : m_log(channel.get_log()) {
  if (m_log) increment_thread_indent(m_log->get_indent_counter());
}

// Must run on the thread that ran the constructor, since the counter is kept per thread.
indent_scope_t::~indent_scope_t() {
  if (m_log) decrement_thread_indent(m_log->get_indent_counter());
}

}  // namespace logging
