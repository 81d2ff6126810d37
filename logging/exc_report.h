// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

#include "core/log/exc_log.h"

namespace logging {

// Reports of exceptions that cannot be passed on (destructors, thread
// bodies, clean-up paths). The log functions (log_exception, log_error_exc)
// are core's (core/log/exc_log.h); the console functions hand one text to
// the error output of the process's console output multiplexor.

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
