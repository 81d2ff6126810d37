// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

// What the folder helpers need of each build.
namespace util::dirs_platform {

// Creates one folder level (mode 0755 in the Linux build); an existing
// object there is accepted. Otherwise "Failed to create directory '%1'"
// on top of the system's error.
void make_level(const std::wstring& level);
// util::fs_exists in the Linux build (the access check and the session
// with it); the Windows build asks the file system for any object there.
bool exists(const std::wstring& path);
// The path made absolute against the working folder. In the Windows build a
// network or long-path form ("\\server\...", "\\?\...") is absolute
// already and goes on as given: the library's absolute() takes it for a
// path rooted on the current drive, another place altogether.
std::filesystem::path absolute_path(const std::wstring& path);

}  // namespace util::dirs_platform
