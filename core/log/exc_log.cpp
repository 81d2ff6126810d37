// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/log/exc_log.h"

#include "core/log/line_sink.h"
#include "core/util/format.h"

namespace logging {

namespace {

// Building a std::string from a null pointer is undefined, so a null what() becomes an empty text.
// exc_record puts a fixed message there instead.
std::string what_text(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr ? what : std::string();
}

}  // namespace

void log_exception(const std::exception& e) { core_logs::untagged.error(what_text(e)); }

// The two records are separate writes to the sink, so a line from another thread may come between
// them.
void log_error_exc(const std::string& text, const std::exception& e) {
  core_logs::untagged.error(text);
  core_logs::untagged.error(what_text(e));
}

// Only the format is expanded. The overload called here takes its text as finished, so a "%1"
// inside the argument or what() is logged as it stands.
void log_error_exc(const std::string& format, const std::string& a1, const std::exception& e) {
  log_error_exc(util::str_format_numbered(format, a1), e);
}

void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::exception& e) {
  log_error_exc(util::str_format_numbered(format, a1, a2), e);
}

void log_error_exc(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                   const std::exception& e) {
  log_error_exc(util::str_format_numbered(format, a1, a2, a3), e);
}

}  // namespace logging
