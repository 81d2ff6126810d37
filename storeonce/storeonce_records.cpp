// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_records.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/fs_dirs.h"
#include "core/util/host_path_separator.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_host.h"
#include "storeonce/storeonce_path.h"

namespace storeonce {
namespace {

constexpr char kCredentialsTag[] = "Kolva";
constexpr std::size_t kMostPrintedJobIds = 250;

template <class Record>
std::shared_ptr<Record> Zeroed() {
  auto record = std::make_shared<Record>();
  std::memset(record.get(), 0, sizeof(Record));
  return record;
}

// Copies the text and its length into a field that must also hold its NUL.
void CopyText(const std::string& text, char* field, std::size_t fieldSize, std::uint32_t& length) {
  if (text.size() >= fieldSize) throw std::length_error("Failed to copy string");
  length = util::checked_cast<std::uint32_t>(text.size());
  std::memcpy(field, text.data(), text.size());
}

std::string ExtensionAfterLastDot(const std::wstring& key) {
  const std::size_t dot = key.rfind(L'.');
  return dot == std::wstring::npos ? std::string() : util::wstr_to_utf8(key.substr(dot + 1));
}

// The text from the last "." on replaced by the new ending; appended without one.
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& name) {
  const std::wstring ending = L"." + name + L".log";
  const std::size_t dot = path.rfind(L'.');
  return dot == std::wstring::npos ? path + ending : path.substr(0, dot) + ending;
}

std::wstring ProcessLogPath() {
  const std::string path = logging::get_process_log()->get_log_path();
  if (path.empty()) throw exc::runtime_exc_t("Value of the log path is unavailable: log is not initialized yet.");
  return util::utf8_to_wstr(path);
}

}  // namespace

std::shared_ptr<OSCMN_sKeyType> MakeKey(const std::wstring& text) {
  auto record = Zeroed<OSCMN_sKeyType>();
  CopyText(util::wstr_to_mbstr(text), record->text, sizeof(record->text), record->length);
  return record;
}

std::shared_ptr<OSCMN_sStringType> MakeString(const std::wstring& text) {
  auto record = Zeroed<OSCMN_sStringType>();
  CopyText(util::wstr_to_mbstr(text), record->text, sizeof(record->text), record->length);
  return record;
}

std::shared_ptr<OSCMN_sAddressType> MakeAddress(const std::wstring& host) {
  auto record = Zeroed<OSCMN_sAddressType>();
  CopyText(util::wstr_to_mbstr(host), record->host, sizeof(record->host), record->length);
  return record;
}

std::shared_ptr<OSCMN_sTagListType> MakeTagList(const std::wstring& objectKey) {
  auto record = Zeroed<OSCMN_sTagListType>();
  const std::string text =
      util::str_format_numbered("KolvaKolvadesk %1 %2", GetKeyFirstComponent(objectKey), GetBackupFileKind(objectKey));
  CopyText(text, record->text, sizeof(record->text), record->length);
  return record;
}

std::shared_ptr<OSCMN_sObjectStoreListFilterType> MakeObjectStoreListFilter(const std::wstring& storeKey,
                                                                            bool matchOnly) {
  auto record = Zeroed<OSCMN_sObjectStoreListFilterType>();
  if (storeKey.empty()) return record;
  CopyText(util::wstr_to_mbstr(storeKey), record->key, sizeof(record->key), record->length);
  record->matchOnly = matchOnly ? 1 : 0;
  return record;
}

std::shared_ptr<OSCMN_sObjectListFilterType> MakeObjectListFilter(const std::wstring& objectKey, bool matchOnly) {
  auto record = Zeroed<OSCMN_sObjectListFilterType>();
  if (objectKey.empty()) return record;
  CopyText(util::wstr_to_mbstr(objectKey), record->key, sizeof(record->key), record->length);
  record->matchOnly = matchOnly ? 1 : 0;
  return record;
}

std::shared_ptr<OSCMN_sExtentType> MakeExtent(std::uint64_t offset, std::uint64_t length) {
  auto record = Zeroed<OSCMN_sExtentType>();
  record->offset = offset;
  record->length = length;
  return record;
}

std::shared_ptr<OSCMN_sObjectCopyJobListFilterType> MakeCopyJobListFilter() {
  return Zeroed<OSCMN_sObjectCopyJobListFilterType>();
}

std::shared_ptr<OSCMN_sCredentialsType> MakeCredentials(const std::wstring& user, const std::wstring& password) {
  auto record = Zeroed<OSCMN_sCredentialsType>();
  CopyText(kCredentialsTag, record->tag, sizeof(record->tag), record->tagLength);
  CopyText(util::wstr_to_mbstr(user), record->user, sizeof(record->user), record->userLength);
  CopyText(util::wstr_to_mbstr(password), record->password, sizeof(record->password), record->passwordLength);
  return record;
}

std::shared_ptr<SObjectMeta> MakeObjectMeta(const OSCLT_sClientPropertiesType& clientProperties) {
  auto holder = std::make_shared<SObjectMeta>();
  const std::string text = FormatClientPropertiesJson(clientProperties);
  holder->text.assign(text.begin(), text.end());
  holder->text.push_back('\0');
  holder->meta = Zeroed<OSCMN_sObjectMetaType>();
  holder->meta->size = util::checked_cast<std::uint32_t>(holder->text.size());
  holder->meta->text = holder->text.data();
  return holder;
}

std::shared_ptr<OSCLT_sSessionLogDescriptorType> MakeSessionLogDescriptor(const CStoreOnceApi& api,
                                                                          const std::string& logFilePath,
                                                                          std::int32_t level,
                                                                          std::uint64_t sizeLimit) {
  auto record = Zeroed<OSCLT_sSessionLogDescriptorType>();
  CopyText("PID_" + util::to_str(GetCurrentProcessId()), record->name, sizeof(record->name),
           record->nameLength);
  CopyText(logFilePath, record->path, sizeof(record->path), record->pathLength);
  record->level = api.Get<osClt_SessionLogLevel_t>(L"osClt_SessionLogLevel")(level);
  record->sizeLimit = sizeLimit;
  return record;
}

std::string GetKeyFirstComponent(const std::wstring& objectKey) {
  const std::size_t first = objectKey.find(kListSeparatorW);
  if (first == std::wstring::npos) return std::string();
  const std::size_t second = objectKey.find(kListSeparatorW, first + 1);
  if (second == std::wstring::npos) return std::string();
  return util::wstr_to_utf8(objectKey.substr(first + 1, second - first - 1));
}

std::string GetBackupFileKind(const std::wstring& objectKey) {
  const std::string extension = ExtensionAfterLastDot(objectKey);
  if (extension == "ksf") return "FullBackup";
  if (extension == "ksi") return "Incremental";
  if (extension == "ksm") return "MetaFile";
  return std::string();
}

std::string FormatClientPropertiesJson(const OSCLT_sClientPropertiesType& clientProperties) {
  const char* version = reinterpret_cast<const char*>(clientProperties.bytes + sdk::kClientVersion);
  const std::string clientVersion(version, strnlen(version, sdk::kClientVersionField));
  win::fixed_file_info_t info;
  try {
    win::GetExecutableFileVersion(info);
  } catch (const std::exception&) {
    // A program without a version resource (the Linux build) reports zeros.
    info = win::fixed_file_info_t();
  }
  const std::wstring executable = win::GetExecutablePathW();
  const std::size_t slash = executable.find_last_of(L"/\\");
  const std::string fileName =
      util::wstr_to_utf8(slash == std::wstring::npos ? executable : executable.substr(slash + 1));
  return "{\"Common\": {\"FormatVersion\": 0,\"ClientSoftwareVersion\" : \"" + clientVersion +
         "\",\"ISVInfo\" : {\"Name\": \"Kolva Kolvadesk\",\"Version\" : \"" +
         util::to_str(info.productVersionMS >> 16) + "." + util::to_str(info.productVersionMS & 0xFFFF) +
         "\",\"Platform\" : \"" + GetOsDescription() + "\"}},\"ISV\": {\"FormatVersion\": 0,\"Client\" : \"" +
         fileName + " " + win::FormatFileVersion(info) + "\",\"Data\" : {}}}";
}

std::string FormatCopyJobListFilter(const OSCMN_sObjectCopyJobListFilterType& filter) {
  std::vector<std::string> parts;
  if (filter.statusSet != 0) parts.push_back("status: " + util::to_str(static_cast<unsigned>(filter.status)));
  const auto keyPart = [&](const char* label, const OSCMN_sCopyJobKeyFilterType& key) {
    if (key.length == 0) return;
    parts.push_back(std::string(label) + std::string(key.key, std::min<std::size_t>(key.length, sizeof(key.key))));
  };
  keyPart("origin object key: ", filter.originObjectKey);
  keyPart("destination object key: ", filter.destinationObjectKey);
  const auto idsPart = [&](const char* label, const std::uint64_t* ids) {
    if (ids[0] == 0) return;
    std::string text;
    for (std::size_t i = 0; i < kMostPrintedJobIds && i < kSdkCopyJobFilterIds && ids[i] != 0; ++i) {
      if (i > 0) text += ", ";
      text += util::to_str(ids[i]);
    }
    parts.push_back(std::string(label) + text);
  };
  idsPart("origin job id(s): ", filter.originJobIds);
  idsPart("destination job id(s): ", filter.destinationJobIds);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? ", " : "") + parts[i];
  return joined;
}

bool CanCreateFile(const std::wstring& path) {
  std::error_code error;
  const std::filesystem::path file(path);
  if (std::filesystem::exists(file, error)) return true;
  std::ofstream created(file, std::ios::binary | std::ios::trunc);
  return created.is_open();
}

std::wstring GetSessionLogPathNearLog(const std::wstring& name) { return ReplaceExtension(ProcessLogPath(), name); }

std::wstring GetSessionLogPathInLogFolder(const std::wstring& name) {
  const std::wstring logPath = ProcessLogPath();
  const std::size_t separator = logPath.find_last_of(L"/\\");
  std::wstring fileName = separator == std::wstring::npos ? logPath : logPath.substr(separator + 1);
  if (fileName.empty()) fileName = L".";
  fileName = ReplaceExtension(fileName, name);
  for (wchar_t& c : fileName) {
    if (static_cast<std::uint32_t>(c) > 128) c = L'_';
  }
  return GetLogFolderFile(L"StoreOnceLog" + std::wstring(1, util::kHostPathSeparatorW) + fileName);
}

std::string GetSessionLogPath(const std::wstring& name) {
  const std::wstring nearLog = GetSessionLogPathNearLog(name);
  if (CanCreateFile(nearLog)) return util::wstr_to_mbstr(nearLog);
  std::wstring chosen = kNullDevice;
  try {
    const std::wstring inFolder = GetSessionLogPathInLogFolder(name);
    util::fs_create_directories(inFolder);
    if (CanCreateFile(inFolder)) chosen = inFolder;
  } catch (const std::exception&) {
    // Neither place can hold the log: the library writes none.
  }
  logging::channels::nfs().info(
      util::str_format_numbered("StoreOnce log file will be located on %1", util::wstr_to_utf8_safe(chosen)));
  return util::wstr_to_mbstr(chosen);
}

}  // namespace storeonce
