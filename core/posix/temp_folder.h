// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace posix {

// The product's temporary folder, "/tmp/KolvaBackup/" (with the final
// slash): the fall-back place of log files and the home of the performance
// log. It lies in a folder every user can write to, so it is kept private:
// created with mode 0700, refused when it is a link, not a folder or owned
// by another user, and files in it are opened without following links.
std::string get_temp_folder();
// Moves the folder elsewhere (tests); returns the previous one. A folder
// without a final "/" gets one.
std::string set_temp_folder(const std::string& folder);

// The temporary folder followed by the name.
std::string get_temp_file_path(const std::string& name);
// False for a path without a folder part (a bare file name); otherwise the
// temporary folder followed by the path's file name ("." after a trailing "/").
bool get_temp_alternative_path(const std::string& path, std::string& out);
// Whether the path lies inside the temporary folder.
bool is_in_temp_folder(const std::string& path);
// O_NOFOLLOW for paths inside the temporary folder, else 0.
int temp_open_flags(const std::string& path);

// Creates the temporary folder (0700) when missing; an existing one must be
// a real folder of the effective user, and loses any group and other
// permission bits. Throws posix::errno_exc_t or exc::runtime_exc_t.
void ensure_temp_folder();
// The same for every folder from the temporary folder down to `folder`,
// which must lie inside it.
void create_private_folders(const std::string& folder);

// The platform's stored log-ageing settings. Linux has none: false, and
// both outputs stay as they are.
bool get_log_ageing_settings(std::uint64_t& maxSize, std::uint32_t& maxCount);

}  // namespace posix
