// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

namespace logging {

// Reports of exceptions that cannot be passed on (destructors, thread
// bodies, clean-up paths): error records (depth 0) through a short-lived
// channel with the five-blank tag field. They never throw for a failure of
// the log. core writes them through its line sink (core/log/line_sink.h).

// One error record with what().
void log_exception(const std::exception& e);
// Two error records: the text, then what().
void log_error_exc(const std::string& text, const std::exception& e);
// The format's "%1".."%3" filled by util::str_format_numbered, then as above.
void log_error_exc(const std::string& format, const std::string& a1, const std::exception& e);
void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::exception& e);
void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                   const std::exception& e);

}  // namespace logging
