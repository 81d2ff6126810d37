// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/option_rows.h"

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/options/config_file.h"

namespace logging {
namespace option_rows_detail {

bool Read(options_source_t& source, const char* key, bool& value) { return source.TryGetBool(key, value); }
bool Read(options_source_t& source, const char* key, std::int32_t& value) { return source.TryGetInt(key, value); }
bool Read(options_source_t& source, const char* key, std::uint32_t& value) { return source.TryGetDword(key, value); }
bool Read(options_source_t& source, const char* key, std::uint64_t& value) { return source.TryGetQword(key, value); }
bool Read(options_source_t& source, const char* key, std::string& value) { return source.TryGetString(key, value); }

std::string Shown(bool value, option_shown_t) { return value ? "1" : "0"; }
std::string Shown(std::int32_t value, option_shown_t) { return util::to_str(value); }
std::string Shown(std::uint32_t value, option_shown_t shown) {
  return shown == option_shown_t::kSigned ? util::to_str(static_cast<std::int32_t>(value)) : util::to_str(value);
}
std::string Shown(std::uint64_t value, option_shown_t) { return util::to_str(value); }
std::string Shown(const std::string& value, option_shown_t) { return value; }

void WriteLine(const option_line_writer_t& write, option_line_t line, const char* key, const char* label,
               const std::string& shown) {
  switch (line) {
    case option_line_t::kNonDefault:
      write(util::str_format_numbered("Non-default option '%1': %2", std::string(key), shown));
      break;
    case option_line_t::kWhenChanged:
      write(util::str_format_numbered("%1: %2", std::string(key), shown));
      break;
    case option_line_t::kBracketed:
      write(util::str_format_numbered("Non-default option [%1] : [%2]", std::string(label != nullptr ? label : key),
                                      shown));
      break;
    case option_line_t::kNone:
      break;
    case option_line_t::kLabelled:
      write(util::str_format_numbered("%1: %2", std::string(label != nullptr ? label : key), shown));
      break;
  }
}

void Convert(const std::string& text, bool& value) { value = util::str_to_bool(text); }
void Convert(const std::string& text, std::int32_t& value) {
  value = util::checked_cast<std::int32_t>(util::str_to_int(text));
}
void Convert(const std::string& text, std::uint32_t& value) { value = lin::ParseConfigDword(text); }
void Convert(const std::string& text, std::uint64_t& value) { value = lin::ParseConfigQword(text); }

void WriteSetLine(const option_line_writer_t& write, const option_by_name_t& byName, const std::string& text,
                  const std::string& stored, bool value) {
  switch (byName.line) {
    case option_set_line_t::kNone:
      break;
    case option_set_line_t::kValue:
      write(util::str_format(byName.text, stored));
      break;
    case option_set_line_t::kText:
      write(util::str_format(byName.text, text));
      break;
    case option_set_line_t::kEnabled:
      write(util::str_format(byName.text, value ? "enabled" : "disabled"));
      break;
    case option_set_line_t::kWhenTrue:
      if (value) write(byName.text);
      break;
  }
}

void RefuseByName(const char* key) {
  throw exc::runtime_exc_t("Option '%1' is a text and cannot be set by name.", std::string(key));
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
