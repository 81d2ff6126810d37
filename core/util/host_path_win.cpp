// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/host_path.h"

#include <cctype>

#include "core/util/path_text.h"

namespace util {

char fs_host_folder_separator(const std::string& folder) {
  return folder.compare(0, 4, "\\\\?\\") == 0 ? '\\' : '/';
}

std::string fs_host_path_combine(const std::string& folder, const std::string& name) {
  return fs_path_combine(folder, name);
}

namespace detail {

host_path_split_t split_host_path_at_last_separator(const std::string& path) {
  host_path_split_t split;
  const std::string::size_type last = fs_find_last_separator(path);
  if (last != std::string::npos) {
    split.folder = path.substr(0, last);
    split.name = path.substr(last + 1);
    split.separator = path[last];
  } else if (path.size() > 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    split.folder = path.substr(0, 2);
    split.name = path.substr(2);
    split.driveRelative = true;
  } else {
    split.name = path;
  }
  return split;
}

// "C:" alone is the drive's current folder: the root the user named when a
// separator followed it.
void complete_listed_folder(host_path_split_t& split) {
  if (split.folder.size() == 2 && split.folder[1] == ':') split.listedFolder += split.driveRelative ? '.' : split.separator;
}

}  // namespace detail
}  // namespace util
