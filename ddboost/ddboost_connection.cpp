// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_connection.h"

#include <array>
#include <cstring>
#include <exception>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "core/util/process.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_call.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using call::ContextApi;
using call::Log;
using call::ToError;

// More units than this are taken for a damaged answer rather than listed:
// the list's buffer is sized by the count the library reports.
constexpr std::uint32_t kMaxUnits = 100000;

// A text field of a record: up to its first zero, never past its end.
std::string FieldText(const std::uint8_t* record, std::size_t offset, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, size));
}

std::shared_ptr<CStorageInfo> ReadStorageInfo(const std::array<std::uint8_t, kSystemInfoSize>& record) {
  auto info = std::make_shared<CStorageInfo>();
  for (std::size_t i = 0; i < kSystemInfoNumbers; ++i) info->numbers[i] = util::load_le<std::uint64_t>(&record[8 * i]);
  info->model = FieldText(record.data(), kSystemModelOffset, kSystemTextSize);
  info->serial = FieldText(record.data(), kSystemSerialOffset, kSystemTextSize);
  info->version = std::make_shared<CDDBoostOsVersion>(FieldText(record.data(), kSystemVersionOffset, kSystemTextSize));
  return info;
}

}  // namespace

CDDBoostOsVersion::CDDBoostOsVersion(const std::string& text) : m_text(text) {
  try {
    std::vector<std::string> words;
    util::str_split(text, " ", words);
    const std::string last = words.empty() ? std::string() : words.back();
    std::vector<std::string> pieces;
    util::str_split(last, ".", pieces);
    if (pieces.empty()) return;
    std::uint8_t* numbers[] = {&m_major, &m_minor, &m_third};
    std::size_t used = 0;
    for (; used + 1 < pieces.size() && used < std::size(numbers); ++used) {
      std::istringstream in(pieces[used]);
      std::uint64_t value = 0;
      if (!(in >> value)) value = 0;
      *numbers[used] = static_cast<std::uint8_t>(value & 0xFF);
    }
    for (std::size_t i = used; i < pieces.size(); ++i) {
      if (i > used) m_rest += ".";
      m_rest += pieces[i];
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse DataDomain OS version", e);
  }
}

std::shared_ptr<std::vector<std::uint8_t>> MakeConnectConfig(const std::string& user, const std::string& password,
                                                             std::uint32_t encryption) {
  if (user.size() > kConnectUserSize) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "The user name has %1 bytes: an encrypted connection carries at most %2.", util::to_str(user.size()),
        util::to_str(kConnectUserSize)));
  }
  if (password.size() > kConnectPasswordSize) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "The password has %1 bytes: an encrypted connection carries at most %2.", util::to_str(password.size()),
        util::to_str(kConnectPasswordSize)));
  }
  auto config = std::make_shared<std::vector<std::uint8_t>>(kConnectConfigSize, 0);
  std::uint8_t* bytes = config->data();
  std::memcpy(bytes + kConnectUserOffset, user.data(), user.size());
  std::memcpy(bytes + kConnectPasswordOffset, password.data(), password.size());
  util::store_le<std::uint32_t>(bytes + kConnectEncryptionOffset, encryption == 1 ? 1 : 2);
  util::store_le<std::uint32_t>(bytes + kConnectKindOffset, kConnectKind);
  util::store_le<std::uint32_t>(bytes + kConnectTailOffset, kConnectTail);
  return config;
}

bool ParseDdOsMajorMinor(const std::string& text, std::int32_t& major, std::int32_t& minor) {
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Parsing DD OS Version '%1'.", text));
  major = 0;
  minor = 0;
  const std::size_t os = text.find("OS ");
  if (os == std::string::npos) {
    scope.finish_failed();
    return false;
  }
  const std::string afterOs = text.substr(os + 3);
  const std::size_t firstDot = afterOs.find('.');
  if (firstDot == std::string::npos) {
    scope.finish_failed();
    return false;
  }
  const std::string afterMajor = afterOs.substr(firstDot + 1);
  const std::size_t secondDot = afterMajor.find('.');
  if (secondDot == std::string::npos) {
    scope.finish_failed();
    return false;
  }
  major = util::str_to_int32(afterOs.substr(0, firstDot));
  minor = util::str_to_int32(afterMajor.substr(0, secondDot));
  scope.finish_quietly();
  return true;
}

CDDBoostConnection::CDDBoostConnection(std::string storage, const std::shared_ptr<CDDBoostInstance>& instance)
    : m_storage(std::move(storage)), m_api(instance->GetDllApi()), m_instance(instance) {}

std::shared_ptr<CDDBoostConnection> CDDBoostConnection::Create(const std::shared_ptr<CDDBoostInstance>& instance,
                                                               const std::wstring& storage, const std::wstring& user,
                                                               const std::wstring& password,
                                                               std::uint32_t encryption) {
  auto connection = std::make_shared<CDDBoostConnection>(util::wstr_to_mbstr(storage), instance);
  logging::trace_t scope(Log(), util::str_format_numbered("Creating connection to storage '%1'. User: %2, Encryption: %3",
                                                          connection->m_storage, util::wstr_to_mbstr_safe(user),
                                                          util::to_str(encryption)));
  connection->Connect(util::wstr_to_mbstr(user), util::wstr_to_mbstr(password), encryption);
  connection->LogSystemInfo();
  scope.finish_with_message(util::str_format_numbered("Connection '%1' was successfully created.", connection->GetName()));
  return connection;
}

void CDDBoostConnection::Connect(const std::string& user, const std::string& password, std::uint32_t encryption) {
  ddp_status_t status = 0;
  if (encryption != 0) {
    std::shared_ptr<std::vector<std::uint8_t>> config = MakeConnectConfig(user, password, encryption);
    status = m_api->Get<ddp_connect_with_config_fn>(L"ddp_connect_with_config")(
        m_instance->GetHandle(), m_storage.c_str(), 0, 1, config->data(), &m_handle);
  } else {
    status = m_api->Get<ddp_connect_with_user_pwd_fn>(L"ddp_connect_with_user_pwd")(
        m_instance->GetHandle(), m_storage.c_str(), 0, user.c_str(), password.c_str(), &m_handle);
  }
  if (status == kDdpTooManyConnections) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "Failed to connect to storage. Maximum number of opened connections cannot exceed 60. Storage: %1, User: %2",
        m_storage, user));
  }
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to connect to storage. Storage: %1, User: %2", m_storage, user);
  }
}

void CDDBoostConnection::LogSystemInfo() {
  std::array<std::uint8_t, kSystemInfoSize> record{};
  const ddp_status_t status = m_api->Get<ddp_get_system_info_fn>(L"ddp_get_system_info")(m_handle, record.data());
  if (status != 0) {
    Log().error_exc(ddboost_exc_t(ToError(status), "Failed to get information about storage '%1'.", m_storage));
    return;
  }
  Log().info(util::str_format_numbered("Storage Model '%1'. OS: '%2'. Serial: '%3'.",
                                       FieldText(record.data(), kSystemModelOffset, kSystemTextSize),
                                       FieldText(record.data(), kSystemVersionOffset, kSystemTextSize),
                                       FieldText(record.data(), kSystemSerialOffset, kSystemTextSize)));
}

CDDBoostConnection::~CDDBoostConnection() {
  if (m_handle != -1) {
    try {
      logging::trace_t scope(Log(), util::str_format_numbered("Destroying connection '%1'.", GetName()));
      const ddp_status_t status = m_api->Get<ddp_disconnect_fn>(L"ddp_disconnect")(m_handle);
      if (status != 0) {
        Log().error_exc(ddboost_exc_t(ToError(status), "Failed to disconnect from storage '%1'.", m_storage));
      }
      scope.finish_quietly();
    } catch (const std::exception& e) {
      Log().error_exc(e);
    }
  }
}

std::string CDDBoostConnection::GetName() const {
  return util::str_format_numbered("%1:%2", m_storage, util::to_str(m_handle));
}

void CDDBoostConnection::CheckDdOsCompatibility() {
  std::array<std::uint8_t, kSystemInfoSize> record{};
  const ddp_status_t status = m_api->Get<ddp_get_system_info_fn>(L"ddp_get_system_info")(m_handle, record.data());
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to get DD OS version");
  const std::string version = FieldText(record.data(), kSystemVersionOffset, kSystemTextSize);
  Log().info(util::str_format_numbered("Checking that DD OS '%1' is compatible with DDBoost Library.", version));
  std::int32_t major = 0;
  std::int32_t minor = 0;
  if (!ParseDdOsMajorMinor(version, major, minor)) return;
  if (major < 5 || (major == 5 && minor < 4)) {
    Log().error(util::str_format_numbered("DD OS Version '%1.%2' is not compatible.", util::to_str(major),
                                          util::to_str(minor)));
    throw exc::runtime_exc_t("DD OS version 5.4 or later is required to use DDBoost");
  }
}

std::shared_ptr<CStorageInfo> GetStorageInfo(const std::shared_ptr<CDDBoostConnection>& connection) {
  logging::trace_t scope(Log(), util::str_format_numbered("Getting storage '%1' information.",
                                                          connection->GetStorageName()));
  std::array<std::uint8_t, kSystemInfoSize> record{};
  const ddp_status_t status =
      ContextApi()->Get<ddp_get_system_info_fn>(L"ddp_get_system_info")(connection->GetHandle(), record.data());
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to get information about storage '%1'.",
                        connection->GetStorageName());
  }
  auto info = ReadStorageInfo(record);
  scope.finish_quietly();
  return info;
}

std::uint32_t GetCapabilities(const std::shared_ptr<CDDBoostConnection>& connection) {
  logging::trace_t scope(Log(), util::str_format_numbered("Getting storage %1 capabilities",
                                                          connection->GetStorageName()));
  std::uint32_t capabilities = 0;
  const ddp_status_t status =
      ContextApi()->Get<ddp_get_capability_fn>(L"ddp_get_capability")(connection->GetHandle(), &capabilities);
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to get capability settings for storage %1.",
                        connection->GetStorageName());
  }
  scope.finish_quietly();
  return capabilities;
}

std::shared_ptr<CUnitInfo> GetUnitInfo(const std::shared_ptr<CDDBoostConnection>& connection,
                                       const std::wstring& unit) {
  const std::string name = util::wstr_to_mbstr(unit);
  logging::trace_t scope(Log(), util::str_format_numbered("Finding unit '%1' information.", name));
  std::array<std::uint8_t, kUnitInfoSize> record{};
  const ddp_status_t status = ContextApi()->Get<ddp_get_storage_unit_info_fn>(L"ddp_get_storage_unit_info")(
      connection->GetHandle(), name.c_str(), record.data());
  if (status == kDdpNotFound) {
    scope.finish_quietly();
    return nullptr;
  }
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to get Unit '%1' information.", name);
  auto info = std::make_shared<CUnitInfo>();
  info->name = unit;
  for (std::size_t i = 0; i < 4; ++i) info->numbers[i] = util::load_le<std::uint64_t>(&record[8 * i]);
  scope.finish_quietly();
  return info;
}

std::uint32_t GetUnitsCount(const std::shared_ptr<CDDBoostConnection>& connection) {
  logging::trace_t scope(Log(), "Getting units count.");
  std::vector<char> names(kUnitsCountRoom * kUnitNameSize, 0);
  ddp_unit_list_t list{kUnitsCountRoom, names.data()};
  const ddp_status_t status = ContextApi()->Get<ddp_get_storage_units_list_fn>(L"ddp_get_storage_units_list")(
      connection->GetHandle(), &list);
  std::uint32_t count = 0;
  if (status == 0 || status == kDdpTooManyConnections) {
    count = list.count;
  } else if (status != kDdpNotFound) {
    throw ddboost_exc_t(ToError(status), "Failed to get storage units count.");
  }
  scope.finish_quietly();
  return count;
}

void GetAllUnits(const std::shared_ptr<CDDBoostConnection>& connection, std::list<std::wstring>& units) {
  logging::trace_t scope(Log(), "Getting all units information.");
  const std::uint32_t room = GetUnitsCount(connection);
  if (room > kMaxUnits) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "Storage %1 reports %2 storage units, more than the %3 a list may hold.", connection->GetStorageName(),
        util::to_str(room), util::to_str(kMaxUnits)));
  }
  std::vector<char> names(static_cast<std::size_t>(room) * kUnitNameSize + 1, 0);
  ddp_unit_list_t list{room, names.data()};
  const ddp_status_t status = ContextApi()->Get<ddp_get_storage_units_list_fn>(L"ddp_get_storage_units_list")(
      connection->GetHandle(), &list);
  if (status == 0) {
    // The library may not write back more names than it was given room for.
    const std::uint32_t count = std::min(list.count, room);
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* name = names.data() + static_cast<std::size_t>(i) * kUnitNameSize;
      units.push_back(util::mbstr_to_wstr(std::string(name, strnlen(name, kUnitNameSize))));
    }
  } else if (status != kDdpNotFound) {
    throw ddboost_exc_t(ToError(status), "Failed to get storage units. Storage: %1", connection->GetStorageName());
  }
  scope.finish_quietly();
}

}  // namespace ddboost
