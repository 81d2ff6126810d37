#pragma once

#include <string>

// The few file-system operations the log and the performance log need on
// their own paths. Folders inside the temporary folder are made private
// (posix::create_private_folders); others get mode 0755.
namespace posix {

// Creates every missing folder of the path up to its last "/" (the last
// component is not created). "Failed to create directory '%1'" on failure.
void create_parent_folders(const std::string& path);
// Creates the folder and every missing folder above it.
void create_folders(const std::string& folder);
// Whether anything (a dangling link included) stands at the path.
bool path_exists(const std::string& path);
// Removes a file or an empty folder; "Failed to remove '%1'" on failure.
void remove_path(const std::string& path);
// "Failed to rename '%1' to '%2'" on failure.
void rename_path(const std::string& from, const std::string& to);

}  // namespace posix
