// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options_registry.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/options_log.h"

namespace win {

class memory_registry_t::memory_key_t : public reg_key_t {
 public:
  explicit memory_key_t(std::shared_ptr<const key_t> key) : m_key(std::move(key)) {}

  std::optional<reg_value_t> QueryValue(const std::wstring& name) const override {
    const auto found = m_key->values.find(util::wstr_to_lower(name));
    if (found == m_key->values.end()) return std::nullopt;
    if (!found->second.failure.empty()) throw exc::runtime_exc_t(found->second.failure);
    return found->second.value;
  }

 private:
  std::shared_ptr<const key_t> m_key;
};

std::shared_ptr<memory_registry_t::key_t> memory_registry_t::Key(const std::wstring& path) {
  std::shared_ptr<key_t>& key = m_keys[util::wstr_to_lower(path)];
  if (!key) key = std::make_shared<key_t>();
  return key;
}

void memory_registry_t::SetValue(const std::wstring& keyPath, const std::wstring& name, reg_value_t value) {
  Key(keyPath)->values[util::wstr_to_lower(name)] = entry_t{std::move(value), std::string()};
}

void memory_registry_t::SetDword(const std::wstring& keyPath, const std::wstring& name, std::uint32_t value) {
  SetValue(keyPath, name, reg_value_t{kRegDword, value, std::wstring()});
}

void memory_registry_t::SetQword(const std::wstring& keyPath, const std::wstring& name, std::uint64_t value) {
  SetValue(keyPath, name, reg_value_t{kRegQword, value, std::wstring()});
}

void memory_registry_t::SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value,
                                  std::uint32_t type) {
  SetValue(keyPath, name, reg_value_t{type, 0, value});
}

void memory_registry_t::AddKey(const std::wstring& keyPath) { Key(keyPath); }

void memory_registry_t::FailOpen(const std::wstring& keyPath, const std::string& text) {
  Key(keyPath)->openFailure = text;
}

void memory_registry_t::FailQuery(const std::wstring& keyPath, const std::wstring& name, const std::string& text) {
  Key(keyPath)->values[util::wstr_to_lower(name)] = entry_t{std::nullopt, text};
}

std::shared_ptr<reg_key_t> memory_registry_t::OpenKey(const std::wstring& path) const {
  const auto found = m_keys.find(util::wstr_to_lower(path));
  if (found == m_keys.end()) {
    throw exc::runtime_exc_t("The system cannot find the file specified. Registry key: [%1].",
                             util::wstr_to_utf8(path));
  }
  if (!found->second->openFailure.empty()) throw exc::runtime_exc_t(found->second->openFailure);
  return std::make_shared<memory_key_t>(found->second);
}

namespace {

const char kCannotRetrieve[] = "Cannot retrieve a registry value. Value name: [%1].";

// The value if it is of one of the wanted types; absent stays absent.
template <class... Types>
std::optional<reg_value_t> QueryTyped(const reg_key_t& key, const std::wstring& name, Types... types) {
  try {
    std::optional<reg_value_t> value = key.QueryValue(name);
    if (value && ((value->type != types) && ...)) {
      throw exc::runtime_exc_t("Unexpected registry type: [%1].", util::to_str(value->type));
    }
    return value;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kCannotRetrieve, util::wstr_to_utf8(name), e);
  }
}

}  // namespace

std::optional<std::uint32_t> QueryDword(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegDword);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(value->number);
}

std::optional<std::uint64_t> QueryQword(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegQword);
  if (!value) return std::nullopt;
  return value->number;
}

std::optional<std::wstring> QueryString(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegSz, kRegExpandSz);
  if (!value) return std::nullopt;
  return std::wstring(value->text.c_str());
}

reg_options_source_t::reg_options_source_t(std::shared_ptr<const reg_key_t> key) : m_key(std::move(key)) {}

bool reg_options_source_t::TryGetBool(const std::string& key, bool& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::uint32_t> read = QueryDword(*m_key, util::utf8_to_wstr(key));
    if (read) value = *read != 0;
    return read.has_value();
  });
}

bool reg_options_source_t::TryGetInt(const std::string& key, std::int32_t& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::uint32_t> read = QueryDword(*m_key, util::utf8_to_wstr(key));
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
    if (read) value = util::wstr_to_utf8(*read);
    return read.has_value();
  });
}

bool reg_options_source_t::TryGetWString(const std::string& key, std::wstring& value) {
  if (!m_key) return false;
  return try_read_option(key, [&] {
    const std::optional<std::wstring> read = QueryString(*m_key, util::utf8_to_wstr(key));
    if (read) value = *read;
    return read.has_value();
  });
}

std::unique_ptr<reg_options_source_t> CreateOptionsSource(const registry_t& registry,
                                                          const std::wstring& settingsLocation) {
  std::shared_ptr<const reg_key_t> key;
  try {
    key = registry.OpenKey(settingsLocation);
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
