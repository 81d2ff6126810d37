// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_reg_key.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace win {
namespace {

const char kCannotRetrieve[] = "Cannot retrieve a registry value. Value name: [%1].";

// Registry values are small; a size past this is a damaged value or one
// that grew between two queries, not something to allocate for.
constexpr DWORD kLargestValue = 64 * 1024 * 1024;

bool IsMissing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void ThrowUnexpectedType(std::uint32_t type) {
  throw exc::runtime_exc_t("Unexpected registry type: [%1].", util::to_str(type));
}

void RequireText(const reg_value_t& value) {
  if (value.type != kRegSz && value.type != kRegExpandSz) ThrowUnexpectedType(value.type);
}

std::wstring UpToTerminator(const std::wstring& text) { return std::wstring(text.c_str()); }

std::shared_ptr<win_reg_key_t> OpenOrCreate(HKEY parent, const std::wstring& path, REGSAM access, LONG& status) {
  auto key = std::make_shared<win_reg_key_t>();
  status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &*key,
                           nullptr);
  if (status != ERROR_SUCCESS) return nullptr;
  return key;
}

}  // namespace

win_reg_key_t::~win_reg_key_t() {
  if (m_key != nullptr) RegCloseKey(m_key);
  m_key = nullptr;
}

HKEY* win_reg_key_t::operator&() {
  if (m_key != nullptr) {
    throw exc::runtime_exc_t("operator& cannot be called because registry key already initialized.");
  }
  return &m_key;
}

HKEY win_reg_key_t::Handle() const {
  if (m_key == nullptr) throw exc::runtime_exc_t("Registry key object is not initialized.");
  return m_key;
}

std::optional<reg_value_t> win_reg_key_t::Query(const std::wstring& name, bool required) const {
  const HKEY key = Handle();
  DWORD type = 0;
  DWORD size = 0;
  // The first query learns the size; a try-form goes on after any status
  // but a missing value, and lets the second query report it.
  LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS && (required || IsMissing(status))) {
    if (IsMissing(status) && !required) return std::nullopt;
    throw exc::win_sys_exc_t(static_cast<std::int32_t>(status));
  }
  if (size > kLargestValue) throw exc::win_sys_exc_t(static_cast<std::int32_t>(ERROR_MORE_DATA));
  // Two spare zero bytes: a text stored without its terminator still ends.
  std::vector<BYTE> data(static_cast<std::size_t>(size) + sizeof(wchar_t), 0);
  DWORD filled = size;
  status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &filled);
  if (status != ERROR_SUCCESS) {
    if (IsMissing(status) && !required) return std::nullopt;
    throw exc::win_sys_exc_t(static_cast<std::int32_t>(status));
  }
  filled = std::min(filled, size);

  reg_value_t value;
  value.type = type;
  if (type == REG_DWORD || type == REG_QWORD) {
    const std::size_t width = type == REG_DWORD ? 4 : 8;
    // A number stored wider than its type is refused as the system refuses
    // it a buffer of the type's width; a narrower one reads as zero-filled.
    if (filled > width) throw exc::win_sys_exc_t(static_cast<std::int32_t>(ERROR_MORE_DATA));
    std::memcpy(&value.number, data.data(), filled);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    value.text.assign(reinterpret_cast<const wchar_t*>(data.data()), filled / sizeof(wchar_t));
  }
  return value;
}

std::optional<reg_value_t> win_reg_key_t::QueryValue(const std::wstring& name) const { return Query(name, false); }

bool win_reg_key_t::TryGetString(const std::wstring& name, std::wstring& value) const {
  try {
    const std::optional<reg_value_t> read = Query(name, false);
    if (!read) return false;
    RequireText(*read);
    value = UpToTerminator(read->text);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kCannotRetrieve, util::wstr_to_utf8_safe(name), e);
  }
}

bool win_reg_key_t::TryGetString(const std::string& name, std::string& value) const {
  std::wstring wide;
  if (!TryGetString(util::utf8_to_wstr(name), wide)) return false;
  value = util::wstr_to_utf8(wide);
  return true;
}

std::wstring win_reg_key_t::GetString(const std::wstring& name) const {
  try {
    const std::optional<reg_value_t> read = Query(name, true);
    RequireText(*read);
    return UpToTerminator(read->text);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kCannotRetrieve, util::wstr_to_utf8_safe(name), e);
  }
}

std::string win_reg_key_t::GetString(const std::string& name) const {
  return util::wstr_to_utf8(GetString(util::utf8_to_wstr(name)));
}

bool win_reg_key_t::TryGetDword(const std::wstring& name, std::uint32_t& value) const {
  try {
    const std::optional<reg_value_t> read = Query(name, false);
    if (!read) return false;
    if (read->type != kRegDword) ThrowUnexpectedType(read->type);
    value = static_cast<std::uint32_t>(read->number);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kCannotRetrieve, util::wstr_to_utf8_safe(name), e);
  }
}

bool win_reg_key_t::TryGetDword(const std::string& name, std::uint32_t& value) const {
  return TryGetDword(util::utf8_to_wstr(name), value);
}

std::uint32_t win_reg_key_t::GetDword(const std::string& name) const {
  const std::wstring wide = util::utf8_to_wstr(name);
  try {
    const std::optional<reg_value_t> read = Query(wide, true);
    if (read->type != kRegDword) ThrowUnexpectedType(read->type);
    return static_cast<std::uint32_t>(read->number);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kCannotRetrieve, name, e);
  }
}

bool win_reg_key_t::TryGetQword(const std::wstring& name, std::uint64_t& value) const {
  try {
    const std::optional<reg_value_t> read = Query(name, false);
    if (!read) return false;
    if (read->type != kRegQword) ThrowUnexpectedType(read->type);
    value = read->number;
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(kCannotRetrieve, util::wstr_to_utf8_safe(name), e);
  }
}

std::shared_ptr<win_reg_key_t> win_reg_key_t::OpenSubKey(const std::wstring& path) const {
  auto key = std::make_shared<win_reg_key_t>();
  const LONG status = RegOpenKeyExW(Handle(), path.c_str(), 0, kKeyReadWrite64, &*key);
  if (status == ERROR_SUCCESS) return key;
  if (IsMissing(status)) return nullptr;
  exc::win_sys_exc_t failure(static_cast<std::int32_t>(status));
  failure.add_trace_msg(util::str_format("Failed to open registry subkey \"%1\".", util::wstr_to_utf8_safe(path)));
  throw failure;
}

std::shared_ptr<win_reg_key_t> win_reg_key_t::CreateSubKey(const std::wstring& path) const {
  LONG status = ERROR_SUCCESS;
  std::shared_ptr<win_reg_key_t> key = OpenOrCreate(Handle(), path, kKeyReadWrite64, status);
  if (key) return key;
  exc::win_sys_exc_t failure(static_cast<std::int32_t>(status));
  failure.add_trace_msg(util::str_format("Failed to create registry subkey \"%1\".", util::wstr_to_utf8_safe(path)));
  throw failure;
}

void win_reg_key_t::SetDword(const std::wstring& name, std::uint32_t value) {
  try {
    const DWORD data = value;
    const LONG status = RegSetValueExW(Handle(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                       sizeof(data));
    if (status != ERROR_SUCCESS) throw exc::win_sys_exc_t(static_cast<std::int32_t>(status));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to store DWORD value [%1]. Specified data: [%2].", util::wstr_to_utf8_safe(name),
                          util::to_str(value), e);
  }
}

void win_reg_key_t::SetDword(const std::string& name, std::uint32_t value) { SetDword(util::utf8_to_wstr(name), value); }

std::shared_ptr<win_reg_key_t> OpenLocalMachineKey32(const std::wstring& path) {
  auto key = std::make_shared<win_reg_key_t>();
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kKeyRead32, &*key);
  if (status == ERROR_SUCCESS) return key;
  exc::win_sys_exc_t failure(static_cast<std::int32_t>(status));
  failure.add_trace_msg(util::str_format("Failed to open registry key [%1].", util::wstr_to_utf8_safe(path)));
  throw failure;
}

std::shared_ptr<win_reg_key_t> TryOpenLocalMachineKey(const std::wstring& path, REGSAM access) {
  auto key = std::make_shared<win_reg_key_t>();
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &*key);
  if (status == ERROR_SUCCESS) return key;
  if (IsMissing(status)) return nullptr;
  throw exc::win_sys_exc_t("Failed to open subkey. Path: [%1].", util::wstr_to_utf8_safe(path),
                           static_cast<std::int32_t>(status));
}

std::shared_ptr<win_reg_key_t> CreateLocalMachineKey(const std::wstring& path) {
  LONG status = ERROR_SUCCESS;
  std::shared_ptr<win_reg_key_t> key = OpenOrCreate(HKEY_LOCAL_MACHINE, path, kKeyReadWrite64, status);
  if (key) return key;
  throw exc::win_sys_exc_t("Failed to create subkey [%1].", util::wstr_to_utf8_safe(path),
                           static_cast<std::int32_t>(status));
}

}  // namespace win
