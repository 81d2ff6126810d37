// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/option_rows.h"

#include "core/util/format.h"

namespace logging {
namespace option_rows_detail {

bool Read(options_source_t& source, const char* key, bool& value) { return source.TryGetBool(key, value); }
bool Read(options_source_t& source, const char* key, std::int32_t& value) { return source.TryGetInt(key, value); }
bool Read(options_source_t& source, const char* key, std::uint32_t& value) { return source.TryGetDword(key, value); }

std::string Shown(bool value, option_shown_t) { return value ? "1" : "0"; }
std::string Shown(std::int32_t value, option_shown_t) { return util::to_str(value); }
std::string Shown(std::uint32_t value, option_shown_t shown) {
  return shown == option_shown_t::kSigned ? util::to_str(static_cast<std::int32_t>(value)) : util::to_str(value);
}

void WriteLine(const channel_t& log, option_line_t line, const char* key, const char* label, const std::string& shown) {
  switch (line) {
    case option_line_t::kNonDefault:
      log.info(util::str_format_numbered("Non-default option '%1': %2", std::string(key), shown));
      break;
    case option_line_t::kWhenChanged:
      log.info(util::str_format_numbered("%1: %2", std::string(key), shown));
      break;
    case option_line_t::kBracketed:
      log.info(util::str_format_numbered("Non-default option [%1] : [%2]",
                                         std::string(label != nullptr ? label : key), shown));
      break;
    case option_line_t::kNone:
      break;
  }
}

}  // namespace option_rows_detail

void LoadOptionsLogged(const channel_t& log, const char* failure, const std::function<void()>& load) {
  try {
    load();
  } catch (const std::exception& e) {
    try {
      log.error_exc(failure, e);
    } catch (...) {
      // What was read stays whatever the log does.
    }
  }
}

}  // namespace logging
