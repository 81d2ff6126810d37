// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storeonce/storeonce_sdk.h"

// The SDK records the command and data sessions hand the library, built
// zero-filled and then filled; the values the program itself puts into
// them (tag list, client properties document, session log name and file);
// and the log text of a copy-job filter. Wide texts become the locale's
// multibyte text. A text that does not fit its field with a terminating NUL
// is refused with a std::exception "Failed to copy string" before anything
// is copied. No locks: each builder works on its arguments.
namespace storeonce {

class CStoreOnceApi;

std::shared_ptr<OSCMN_sKeyType> MakeKey(const std::wstring& text);
std::shared_ptr<OSCMN_sStringType> MakeString(const std::wstring& text);
std::shared_ptr<OSCMN_sAddressType> MakeAddress(const std::wstring& host);
// "KolvaKolvadesk <first key component> <backup file kind>".
std::shared_ptr<OSCMN_sTagListType> MakeTagList(const std::wstring& objectKey);
std::shared_ptr<OSCMN_sObjectStoreListFilterType> MakeObjectStoreListFilter(const std::wstring& storeKey,
                                                                            bool matchOnly);
std::shared_ptr<OSCMN_sObjectListFilterType> MakeObjectListFilter(const std::wstring& objectKey, bool matchOnly);
std::shared_ptr<OSCMN_sExtentType> MakeExtent(std::uint64_t offset, std::uint64_t length);
std::shared_ptr<OSCMN_sObjectCopyJobListFilterType> MakeCopyJobListFilter();
// The first field is the fixed text "Kolva".
std::shared_ptr<OSCMN_sCredentialsType> MakeCredentials(const std::wstring& user, const std::wstring& password);

// The metadata record with the text it points to; keep the holder until
// the call that takes the record returns.
struct SObjectMeta {
  std::shared_ptr<OSCMN_sObjectMetaType> meta;
  std::vector<char> text;
};
std::shared_ptr<SObjectMeta> MakeObjectMeta(const OSCLT_sClientPropertiesType& clientProperties);

// Log name "PID_<process id>", the level record osClt_SessionLogLevel
// gives for the level, the log file path and the size limit.
std::shared_ptr<OSCLT_sSessionLogDescriptorType> MakeSessionLogDescriptor(const CStoreOnceApi& api,
                                                                          const std::string& logFilePath,
                                                                          std::int32_t level,
                                                                          std::uint64_t sizeLimit);

// The text between the key's first and second "|", as UTF-8; empty with fewer than two.
std::string GetKeyFirstComponent(const std::wstring& objectKey);
// "FullBackup", "Incremental" or "MetaFile" for a key ending in ".ksf",
// ".ksi" or ".ksm" (letter case matters); empty for anything else.
std::string GetBackupFileKind(const std::wstring& objectKey);

// The one-line JSON document stored with every object; values go in as they are.
std::string FormatClientPropertiesJson(const OSCLT_sClientPropertiesType& clientProperties);
// The filter's parts that apply, joined by ", "; empty when none does.
std::string FormatCopyJobListFilter(const OSCMN_sObjectCopyJobListFilterType& filter);

// Where the library logs one session ("CmdSession", "DataSession"): beside
// the process log, else under "StoreOnceLog" in the log folder, else the
// null device. Locale multibyte text.
std::string GetSessionLogPath(const std::wstring& name);
std::wstring GetSessionLogPathNearLog(const std::wstring& name);
std::wstring GetSessionLogPathInLogFolder(const std::wstring& name);
// The file exists, or creating it empty succeeds.
bool CanCreateFile(const std::wstring& path);

}  // namespace storeonce
