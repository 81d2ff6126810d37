// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_items.h"
#include "ddboost/ddboost_path.h"

// One call per job on a "ddboost://" path: each makes its own connection,
// does its work over it and lets it go (which disconnects). Any thread.
namespace ddboost::storage {

// The storage system's information (ddboost::GetStorageInfo).
std::shared_ptr<CStorageInfo> GetStorageInfo(const std::wstring& storage, const std::wstring& unit);

// Throws "Unit '%1' on storage '%2' was not found" for a missing unit;
// exceptions pass unchanged.
std::shared_ptr<CUnitInfo> GetUnitInfo(const std::wstring& storage, const std::wstring& unit);

// Every failure below gains a trace line naming the operation and the path.

// Makes the missing folders along the path, top down; the unit's existence
// is checked only when the walk reaches its root.
void CreateDirectory(const path_ptr_t& path);
bool IsExist(const path_ptr_t& path);
std::shared_ptr<CFsItemInfo> GetItemInfo(const path_ptr_t& path);
void RemoveFile(const path_ptr_t& path);
// On the connection of from's storage and unit.
void RenameFile(const path_ptr_t& from, const path_ptr_t& to);
void RemoveDirectory(const path_ptr_t& path);
void RemoveDirectoryRecursively(const path_ptr_t& path, std::uint32_t timeoutSec);
// Appends the information of up to `maxCount` entries read ("." and ".."
// and skipped names count but are not listed) and returns the directory's
// position after the last one read.
std::uint64_t EnumerateDirectory(const path_ptr_t& path, std::uint64_t maxCount,
                                 std::list<std::shared_ptr<CFsItemInfo>>& items);

// Whether a name holds a byte the appliances refuse in names: below 32 as a
// signed byte (so every byte from 0x80 up) or one of the reserved
// characters. The first such byte is warned about.
bool HasInvalidSymbol(const std::string& name);

}  // namespace ddboost::storage
