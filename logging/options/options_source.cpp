// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options_source.h"

#include <exception>
#include <utility>

#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/options/config_file.h"
#include "logging/options/options_log.h"

namespace options_detail {

// Called from catch blocks, in try_read_option and CAgentOptions::ReadRows, so it must not throw
// itself. The outer try covers formatting the message; the logging call already drops its own
// failures.
void log_unreadable_option(const std::string& key, const std::exception& e) noexcept {
  try {
    logging::write_options_log_exc(logging::options_log_level_t::error,
                                   util::str_format("Unable to retrieve registry option '%1'", key), e);
  } catch (const std::exception&) {
  }
}

}  // namespace options_detail

namespace lin {

etc_options_source_t::etc_options_source_t(std::shared_ptr<const lin_etcconfig_t> config)
    : m_config(std::move(config)) {}

// As in the other reads here, a null configuration returns false without logging, while a
// std::exception from the key conversion or the lookup is logged by try_read_option and also
// returns false.
bool etc_options_source_t::TryGetBool(const std::string& key, bool& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] { return m_config->GetBool(util::utf8_to_wstr(key), value); });
}

bool etc_options_source_t::TryGetInt(const std::string& key, std::int32_t& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] { return m_config->GetInt(util::utf8_to_wstr(key), value); });
}

bool etc_options_source_t::TryGetDword(const std::string& key, std::uint32_t& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] { return m_config->GetDword(util::utf8_to_wstr(key), value); });
}

bool etc_options_source_t::TryGetQword(const std::string& key, std::uint64_t& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] { return m_config->GetQword(util::utf8_to_wstr(key), value); });
}

bool etc_options_source_t::TryGetString(const std::string& key, std::string& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] {
    // The wide text goes to a local first, so a failed UTF-8 conversion leaves the caller's value
    // as it was.
    std::wstring text;
    if (!m_config->GetValue(util::utf8_to_wstr(key), text)) return false;
    value = util::wstr_to_utf8(text);
    return true;
  });
}

// The configuration yields wide text, so it is stored directly with no conversion in between.
bool etc_options_source_t::TryGetWString(const std::string& key, std::wstring& value) {
  if (!m_config) return false;
  return try_read_option(key, [&] { return m_config->GetValue(util::utf8_to_wstr(key), value); });
}

// An exception from parsing is not caught here; it reaches CAgentOptions::Load, which logs it
// before any option has been read. A null result from LoadEtcConfig still gives a usable source,
// one that reports each key as absent.
std::unique_ptr<options_source_t> CreateOptionsSource(const std::wstring& /*settingsLocation*/,
                                                      const std::string& configPath) {
  return std::make_unique<etc_options_source_t>(LoadEtcConfig(configPath));
}

// The form CAgentOptions::Load() uses on Linux; the other overload lets a caller choose the path.
std::unique_ptr<options_source_t> CreateOptionsSource(const std::wstring& settingsLocation) {
  return CreateOptionsSource(settingsLocation, kEtcConfigPath);
}

}  // namespace lin
