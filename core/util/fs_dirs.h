// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "core/util/file_info.h"

namespace util {

// Folder-level helpers. Those that touch a path run the files access
// check first (see fs_helpers.h).

// Creates every folder whose path is a prefix of `path` ending at one of
// the separators (mode 0755); the text after the last separator is never
// created. With skipPrefix, the network ("\\server\share\") and
// extended-length ("\\?\C:\", "\\?\UNC\server\share\", also with "/")
// parts that cannot be created are passed over first. An existing object
// at a level is accepted; any other failure stops with "Failed to create
// directory '%1'", leaving the levels already made.
void fs_create_directories(const std::wstring& path, bool skipPrefix, const std::wstring& separators);
// Prefix skipping on, separators "\" and "/".
void fs_create_directories(const std::wstring& path);
void fs_create_directories(const std::string& path);
void fs_create_directories(const std::string& path, bool skipPrefix, const std::string& separators);
// The folder and all its parents, its last component included.
void fs_create_directory_path(const std::string& folder);
// The folder that holds the path (before its last "/"), when missing.
void fs_create_parent_folder(const std::wstring& path);
void fs_create_parent_folder(const std::string& path);
// The folder and everything in it. A symbolic link inside is removed as a
// link and never entered; so is a link given as the folder itself, which
// is refused as "[%1] is not a directory". "Path [%1] not found" when
// missing; a failing entry stops the removal with "Failed to remove [%1]"
// (one such line per level).
void fs_remove_dir_recursive(const std::wstring& path);
void fs_remove_dir_recursive(const std::string& path);
// The same two errors as the removal (the path's own link is followed here).
bool fs_is_dir_empty(const std::wstring& path);
bool fs_is_dir_empty(const std::string& path);
// Names of the regular files (links followed) in the folder whose name ends
// with "." + extension (case ignored), in the folder's order. A missing
// folder, or one that is not a folder, gives an empty list. Names are UTF-8;
// one that is not cannot be named back and is left out.
std::vector<std::wstring> fs_get_filenames_list(const std::wstring& folder, const std::wstring& extension);
std::vector<std::wstring> fs_get_filenames_list(const std::string& folder, const std::string& extension);
// Not available in the Linux build: std::logic_error; the Windows build has
// no such listing yet (no definition).
void addFilesFromDir(const std::wstring& folder, std::vector<file_info_t>& files);

}  // namespace util
