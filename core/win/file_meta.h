// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/file_info.h"
#include "core/win/windows_api.h"

// The shared file record from and onto Windows files: kind, name, size,
// the kept attribute bits and the three times, held as UTC seconds both
// ways. Stateless; failures are exceptions.
namespace util::filesys {

// Archive without directory is a file, then directory, then reparse point,
// else other (a plain file without the archive bit is other).
util::file_type_t FileTypeFromAttributes(std::uint32_t attributes);
// An existing path: "File not found" (code the last error, 2 when there is
// none) or "GetFileAttributesEx failed", with the line "Can't get info for file [%1].".
void GetFileInfo(util::file_info_t& info, const std::string& path);
// One entry of a folder listing; failures gain "Failed to parse file info. File: [%1]".
void FileInfoFromFindData(util::file_info_t& info, const WIN32_FIND_DATAW& data);
// Times, then the kept attribute bits; "FileMeta is not valid." before
// anything when a time is unset. Failures gain "Can't apply meta for file [%1].".
void ApplyFileMeta(const util::file_info_t& info, const std::string& path);

}  // namespace util::filesys
