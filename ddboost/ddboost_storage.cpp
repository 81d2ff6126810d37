// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_storage.h"

#include <cstring>
#include <cwctype>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_options.h"
#include "ddboost/ddboost_call.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace ddboost::storage {
namespace {

using call::ContextApi;
using call::Log;
using call::ToError;

connection_ptr_t Connect(const path_ptr_t& path) {
  return CDDBoostLibCtx::Instance()->CreateConnection(path->GetStorageW(), path->GetUnitW());
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<std::wint_t>(a[i])) != std::towlower(static_cast<std::wint_t>(b[i]))) return false;
  }
  return true;
}

void CreateDirectoryTree(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::wstring& inner = path->GetPathW();
  if (EqualNoCase(inner, kDDBoostSeparatorW)) {
    std::list<std::wstring> units;
    GetAllUnits(connection, units);
    for (const std::wstring& unit : units) {
      if (EqualNoCase(unit, path->GetUnitW())) return;
    }
    throw exc::runtime_exc_t(util::str_format_numbered("Storage unit %1 on storage %2 was not found", path->GetUnit(),
                                                       path->GetStorage()));
  }
  if (IsItemExist(connection, path)) return;
  const std::size_t slash = inner.rfind(L'/');
  const std::wstring parent = (slash == std::wstring::npos || slash == 0) ? std::wstring(kDDBoostSeparatorW)
                                                                           : inner.substr(0, slash);
  CreateDirectoryTree(connection, CDDBoostPath::Create(path->GetStorageW(), path->GetUnitW(), parent));
  MakeDirectory(connection, path);
}

// The reserved characters, NUL first.
constexpr char kReservedSymbols[] = {'\0', '/', '`', '~', '!', '?', '#', '$', '&', '*', '(', ')', '|',
                                     '{',  '}', '[', ']', ';', '"', '\'', '<', '>', '\\', ':', '\r', '\n'};
static_assert(sizeof(kReservedSymbols) == 26);

}  // namespace

std::shared_ptr<CStorageInfo> GetStorageInfo(const std::wstring& storage, const std::wstring& unit) {
  const auto connection = CDDBoostLibCtx::Instance()->CreateConnection(storage, unit);
  return ddboost::GetStorageInfo(connection);
}

std::shared_ptr<CUnitInfo> GetUnitInfo(const std::wstring& storage, const std::wstring& unit) {
  logging::trace_t scope(Log(), util::str_format_numbered("Obtaining unit '%1' information.", util::wstr_to_mbstr_safe(unit)));
  const auto connection = CDDBoostLibCtx::Instance()->CreateConnection(storage, unit);
  auto info = ddboost::GetUnitInfo(connection, unit);
  if (!info) {
    throw exc::runtime_exc_t(util::str_format_numbered("Unit '%1' on storage '%2' was not found",
                                                       util::wstr_to_mbstr(unit), util::wstr_to_mbstr(storage)));
  }
  scope.finish_quietly();
  return info;
}

void CreateDirectory(const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Creating directory '%1'.", where));
  try {
    CreateDirectoryTree(Connect(path), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create directory %1.", where, e);
  }
  scope.finish_quietly();
}

bool IsExist(const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Checking if file or directory already exists. Path: %1.", where));
  bool exists = false;
  try {
    exists = IsItemExist(Connect(path), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check file or directory existing. Path %1.", where, e);
  }
  scope.finish_quietly();
  return exists;
}

std::shared_ptr<CFsItemInfo> GetItemInfo(const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Looking up file system item info. Path: %1.", where));
  std::shared_ptr<CFsItemInfo> info;
  try {
    info = ddboost::GetItemInfo(Connect(path), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to find file system item %1.", where, e);
  }
  scope.finish_quietly();
  return info;
}

void RemoveFile(const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Removing file '%1'.", where));
  try {
    ddboost::RemoveFile(Connect(path), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove file %1.", where, e);
  }
  scope.finish_quietly();
}

void RenameFile(const path_ptr_t& from, const path_ptr_t& to) {
  const std::string source = from->ToLogString();
  const std::string target = to->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Renaming file '%1' to '%2'.", source, target));
  try {
    ddboost::RenameFile(Connect(from), from, to);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename file from %1 to %2.", source, target, e);
  }
  scope.finish_quietly();
}

void RemoveDirectory(const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Removing directory %1.", where));
  try {
    ddboost::RemoveDirectory(Connect(path), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove directory %1.", where, e);
  }
  scope.finish_quietly();
}

void RemoveDirectoryRecursively(const path_ptr_t& path, std::uint32_t timeoutSec) {
  const std::string where = path->ToLogString();
  const std::string timeout = util::to_str(timeoutSec);
  logging::trace_t scope(Log(), util::str_format_numbered("Removing directory %1 recursively. Timeout: %2 sec", where,
                                                          timeout));
  try {
    ddboost::RemoveDirectoryRecursively(Connect(path), path, timeoutSec);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove directory %1 recursively. Timeout: %2 sec.", where, timeout, e);
  }
  scope.finish_quietly();
}

std::uint64_t EnumerateDirectory(const path_ptr_t& path, std::uint64_t maxCount,
                                 std::list<std::shared_ptr<CFsItemInfo>>& items) {
  const std::string where = path->ToLogString();
  const std::string max = util::to_str(maxCount);
  logging::trace_t scope(Log(), util::str_format_numbered("Enumerating directory %1. Offset: %2. Max count: %3", where,
                                                          "0", max));
  std::uint64_t position = 0;
  try {
    const auto connection = Connect(path);
    const auto directory = OpenDirectory(connection, path);
    directory->Rewind();
    const auto options = CDDBoostLibCtx::Instance()->GetOptions();
    const std::uint64_t bound = options->DDBoostListingMaxEntries;
    std::string name;
    std::string previous;
    for (std::uint64_t count = 0; count < maxCount && directory->ReadNext(name); ++count) {
      if (count == bound) {
        throw exc::runtime_exc_t("The DD Boost listing of directory %1 did not end within %2 entries.", where,
                                 util::to_str(bound));
      }
      // A directory holds a name once: the same entry again means the
      // library's position did not move, and it would be delivered for ever.
      if (count != 0 && name == previous) {
        throw exc::runtime_exc_t("The DD Boost library delivered entry '%2' of directory %1 twice in a row.", where,
                                 name);
      }
      previous = name;
      if (name == "." || name == "..") continue;
      if (options->DDBoostSkipInvalidSymbolsEnable && HasInvalidSymbol(name)) {
        Log().warning(util::str_format_numbered("File %1/%2 was skipped", where, name));
        continue;
      }
      // No name is the folder itself, one with a "/" an item of another
      // folder: a walk would enter the folder again.
      if (name.empty() || name.find('/') != std::string::npos) {
        Log().warning(util::str_format_numbered(
            "The DD Boost library lists an entry named '%2' in directory %1, which names no item of it: the entry is "
            "skipped.",
            where, name));
        continue;
      }
      items.push_back(ddboost::GetItemInfo(connection, path->Append(util::mbstr_to_wstr(name))));
    }
    position = directory->Tell();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directory %1. Offset: %2. Max count: %3.", where, "0", max, e);
  }
  scope.finish_quietly();
  return position;
}

bool HasInvalidSymbol(const std::string& name) {
  for (const char byte : name) {
    const bool invalid = static_cast<signed char>(byte) < 32 ||
                         std::memchr(kReservedSymbols, byte, sizeof(kReservedSymbols)) != nullptr;
    if (!invalid) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    const auto value = static_cast<unsigned char>(byte);
    const std::string hex = {'0', 'x', kHex[value >> 4], kHex[value & 0xF]};
    Log().warning(util::str_format_numbered("File name [%1] contained invalid symbol [%2], hexadecimal value: [%3]",
                                            name, std::string(1, byte), hex));
    return true;
  }
  return false;
}

}  // namespace ddboost::storage
