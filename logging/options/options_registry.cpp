// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options_registry.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/options/options_log.h"

namespace win {

// A null key is accepted and stands for a source that holds nothing.
reg_options_source_t::reg_options_source_t(std::shared_ptr<const reg_key_t> key) : m_key(std::move(key)) {}

bool reg_options_source_t::TryGetBool(const std::string& key, bool& value) {
  // With no open key the read ends before try_read_option, so an unopened source does not log an
  // error for each option.
  if (!m_key) return false;
  // The key name is converted inside the callback, so a failed conversion is also logged and reads
  // as absent.
  return try_read_option(key, [&] {
    const std::optional<std::uint32_t> read = QueryDword(*m_key, util::utf8_to_wstr(key));
    // Any non-zero number counts as true, so 2 reads as true. The caller's value is touched only
    // when something was read, which is what preserves the default.
    if (read) value = *read != 0;
    return read.has_value();
  });
}

bool reg_options_source_t::TryGetInt(const std::string& key, std::int32_t& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::uint32_t> read = QueryDword(*m_key, util::utf8_to_wstr(key));
    // Signed options share the unsigned 32-bit query and keep its bit pattern: 0xFFFFFFFF becomes
    // -1.
    if (read) value = static_cast<std::int32_t>(*read);
    return read.has_value();
  });
}

bool reg_options_source_t::TryGetDword(const std::string& key, std::uint32_t& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::uint32_t> read = QueryDword(*m_key, util::utf8_to_wstr(key));
    if (read) value = *read;
    return read.has_value();
  });
}

// Uses the 64-bit query, so large values arrive without passing through 32 bits.
bool reg_options_source_t::TryGetQword(const std::string& key, std::uint64_t& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::uint64_t> read = QueryQword(*m_key, util::utf8_to_wstr(key));
    if (read) value = *read;
    return read.has_value();
  });
}

bool reg_options_source_t::TryGetString(const std::string& key, std::string& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::wstring> read = QueryString(*m_key, util::utf8_to_wstr(key));
    // The conversion finishes before the assignment; if it throws, the field keeps its old text
    // and the option reads as absent.
    if (read) value = util::wstr_to_utf8(*read);
    return read.has_value();
  });
}

// The query already yields wide text, so no conversion of the value is needed, only of the key
// name.
bool reg_options_source_t::TryGetWString(const std::string& key, std::wstring& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::wstring> read = QueryString(*m_key, util::utf8_to_wstr(key));
    if (read) value = *read;
    return read.has_value();
  });
}

// Handles a failed open itself instead of letting it reach CAgentOptions::Load. The caller gets a
// non-null source whose reads return false, so loading completes with the defaults.
std::unique_ptr<reg_options_source_t> CreateOptionsSource(const registry_t& registry,
                                                          const std::wstring& settingsLocation, reg_view_t view) {
  std::shared_ptr<const reg_key_t> key;
  try {
    // If this throws, key is still null, which is what makes the source below an unopened one. A
    // null result without an exception has the same effect, but no warning is logged.
    key = registry.OpenKey(settingsLocation, view);
  } catch (const std::exception& e) {
    logging::write_options_log_exc(
        logging::options_log_level_t::warning,
        util::str_format("Unable to open registry key with product options. Registry path: %1",
                         util::wstr_to_utf8(settingsLocation)),
        e);
  }
  return std::make_unique<reg_options_source_t>(std::move(key));
}

}  // namespace win
