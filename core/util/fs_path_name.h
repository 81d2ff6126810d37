// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace util {

// Paths cross into and out of std::filesystem through the program's own
// conversions, never the process locale or the ANSI code page: the native
// form is UTF-8 bytes in the Linux build and UTF-16 in the Windows build.
std::filesystem::path fs_path_from_wstr(const std::wstring& path);
// UTF-8 text, as the Linux build's narrow paths are.
std::filesystem::path fs_path_from_utf8(const std::string& path);
std::wstring fs_path_to_wstr(const std::filesystem::path& path);
std::string fs_path_to_utf8(const std::filesystem::path& path);

// The file-name part of a path as wide text.
std::wstring fs_get_file_name_w(const std::filesystem::path& path);

}  // namespace util
