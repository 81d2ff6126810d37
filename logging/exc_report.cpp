// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/exc_report.h"

#include "core/util/format.h"
#include "logging/cout_multiplexor.h"

namespace logging {

namespace {

// Turns exceptions into text for the process log, the console or both. The report functions log
// first and write to the console second, so the log entry is already made if the console output
// fails.
std::string what_text(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr ? what : std::string();
}

}  // namespace

void console_error(const std::string& text) { io::GetProcessCoutMultiplexor()->WriteError(text); }

void console_error_exc(const std::exception& e) { console_error(what_text(e)); }

void console_error_exc(const std::string& text, const std::exception& e) { console_error(text + what_text(e)); }

void report_exception(const std::exception& e) {
  log_exception(e);
  console_error(what_text(e));
}

// Text "Cannot close" with what() "busy" gives the console two lines, where console_error_exc
// would give "Cannot closebusy".
void report_error_exc(const std::string& text, const std::exception& e) {
  log_error_exc(text, e);
  console_error(text + "\n" + what_text(e));
}

// Like the longer overloads, formats once and hands on the finished text, so log and console
// receive the same message.
void report_error_exc(const std::string& format, const std::string& a1, const std::exception& e) {
  report_error_exc(util::str_format_numbered(format, a1), e);
}

void report_error_exc(const std::string& format, const std::string& a1, const std::string& a2,
                      const std::exception& e) {
  report_error_exc(util::str_format_numbered(format, a1, a2), e);
}

void report_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                      const std::exception& e) {
  report_error_exc(util::str_format_numbered(format, a1, a2, a3), e);
}

}  // namespace logging
