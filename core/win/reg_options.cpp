// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/reg_options.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace win {
namespace {

// The getter's read, or the default after logging why it failed.
template <class T, class Read>
T ReadOr(const std::string& name, const char* typeText, T defaultValue, Read read) {
  try {
    T value = defaultValue;
    if (read(value)) return value;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc(
        util::str_format("Unable to retrieve registry option value, option '%1', type '%2'", name, typeText), e);
  }
  return defaultValue;
}

template <class Read>
bool TryRead(const std::wstring& name, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Unable to retrieve registry option '%1'", util::wstr_to_utf8_safe(name), e);
  }
  return false;
}

}  // namespace

reg_options reg_options::OpenWith(const std::wstring& path, REGSAM access) {
  try {
    return reg_options(TryOpenLocalMachineKey(path, access));
  } catch (const std::exception& e) {
    logging::core_logs::general.warning(
        util::str_format("Unable to open registry key with product options. Registry path: %1",
                         util::wstr_to_mbstr_safe(path)) +
        "\n" + e.what());
  }
  return reg_options(nullptr);
}

reg_options reg_options::Open(const std::wstring& path) { return OpenWith(path, kKeyRead64); }

reg_options reg_options::Open32(const std::wstring& path) { return OpenWith(path, kKeyRead32); }

reg_options reg_options::FromKey(std::shared_ptr<win_reg_key_t> key) {
  if (!key) throw exc::runtime_exc_t("Incorrect parameter <regKey: {null}>");
  return reg_options(std::move(key));
}

std::string reg_options::GetString(const std::string& name, const std::string& defaultValue) const {
  if (!m_key) return defaultValue;
  // The text getter's message alone ends with a full stop.
  try {
    std::string value;
    if (m_key->TryGetString(name, value)) return value;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Unable to retrieve registry option value, option '%1', type 'string'.",
                                          name, e);
  }
  return defaultValue;
}

std::int32_t reg_options::GetInt(const std::string& name, std::int32_t defaultValue) const {
  if (!m_key) return defaultValue;
  return ReadOr<std::int32_t>(name, "int", defaultValue, [&](std::int32_t& value) {
    std::uint32_t read = 0;
    if (!m_key->TryGetDword(name, read)) return false;
    value = static_cast<std::int32_t>(read);
    return true;
  });
}

bool reg_options::GetBool(const std::string& name, bool defaultValue) const {
  if (!m_key) return defaultValue;
  return ReadOr<bool>(name, "boolean", defaultValue, [&](bool& value) {
    std::uint32_t read = 0;
    if (!m_key->TryGetDword(name, read)) return false;
    value = read != 0;
    return true;
  });
}

std::uint32_t reg_options::GetUint32(const std::string& name, std::uint32_t defaultValue) const {
  if (!m_key) return defaultValue;
  return ReadOr<std::uint32_t>(name, "uint32", defaultValue,
                               [&](std::uint32_t& value) { return m_key->TryGetDword(name, value); });
}

std::wstring reg_options::GetRequiredString(const std::wstring& name) const {
  std::wstring value;
  if (!m_key || !m_key->TryGetString(name, value)) {
    throw exc::runtime_exc_t("Unable to retrieve registry option value, option '%1', type 'string'.",
                             util::wstr_to_utf8_safe(name));
  }
  return value;
}

bool reg_options::TryGetBool(const std::wstring& name, bool& value) const {
  if (!m_key) return false;
  return TryRead(name, [&] {
    std::uint32_t read = 0;
    if (!m_key->TryGetDword(name, read)) return false;
    value = read != 0;
    return true;
  });
}

bool reg_options::TryGetDword(const std::wstring& name, std::uint32_t& value) const {
  if (!m_key) return false;
  return TryRead(name, [&] { return m_key->TryGetDword(name, value); });
}

bool reg_options::TryGetQword(const std::wstring& name, std::uint64_t& value) const {
  if (!m_key) return false;
  return TryRead(name, [&] { return m_key->TryGetQword(name, value); });
}

bool reg_options::TryGetString(const std::wstring& name, std::string& value) const {
  if (!m_key) return false;
  return TryRead(name, [&] {
    std::wstring read;
    if (!m_key->TryGetString(name, read)) return false;
    value = util::wstr_to_utf8(read);
    return true;
  });
}

}  // namespace win
