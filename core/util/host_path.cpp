// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/host_path.h"

#include "core/util/host_path_separator.h"

namespace util {

host_path_split_t fs_split_host_path(const std::string& path) {
  host_path_split_t split = detail::split_host_path_at_last_separator(path);
  // The split leaves no folder for "/name" (or "\name" on Windows), which
  // lies in the root: the folder must say so.
  if (split.folder.empty() && !path.empty() &&
      (path.front() == '/' || (split.separator == '\\' && path.front() == '\\')))
    split.folder = path.substr(0, 1);
  split.listedFolder = split.folder.empty() ? "." : split.folder;
  detail::complete_listed_folder(split);
  return split;
}

std::string::size_type fs_find_last_host_separator(const std::string& path) {
  return path.find_last_of(kHostPathSeparators);
}

std::string host_path_split_t::Join(const std::string& otherName) const {
  if (folder.empty() || driveRelative) return folder + otherName;
  return folder.back() == '/' || folder.back() == separator ? folder + otherName : folder + separator + otherName;
}

}  // namespace util
