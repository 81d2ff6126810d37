#pragma once

#include <exception>
#include <string>

namespace logging {

// Reports of exceptions that cannot be passed on (destructors, thread
// bodies, clean-up paths). The log functions write error records (depth 0)
// through a short-lived channel with the five-blank tag field and never
// throw for a failure of the log; the console functions hand one text to
// the error output of the process's console output multiplexor.

// One error record with what().
void log_exception(const std::exception& e);
// Two error records: the text, then what().
void log_error_exc(const std::string& text, const std::exception& e);
// The format's "%1".."%3" filled by util::str_format_numbered, then as above.
void log_error_exc(const std::string& format, const std::string& a1, const std::exception& e);
void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::exception& e);
void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                   const std::exception& e);

void console_error(const std::string& text);
void console_error_exc(const std::exception& e);
// The text immediately followed by what(), no separator.
void console_error_exc(const std::string& text, const std::exception& e);

// log_exception, then console_error of what().
void report_exception(const std::exception& e);
// log_error_exc, then console_error of text + "\n" + what().
void report_error_exc(const std::string& text, const std::exception& e);
void report_error_exc(const std::string& format, const std::string& a1, const std::exception& e);
void report_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::exception& e);
void report_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                      const std::exception& e);

// Names the Windows layer uses for the same reports.
inline void LogErrorText(const std::exception& e) { log_exception(e); }
inline void LogErrorWithException(const std::string& text, const std::exception& e) { log_error_exc(text, e); }

}  // namespace logging
