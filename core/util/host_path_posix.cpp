// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/host_path.h"

#include "core/util/path_text.h"

namespace util {

char fs_host_folder_separator(const std::string&) { return '/'; }

std::string fs_host_path_combine(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/' || (!name.empty() && name.front() == '/')) return folder + name;
  return folder + '/' + name;
}

namespace detail {

host_path_split_t split_host_path_at_last_separator(const std::string& path) {
  host_path_split_t split;
  fs_split_path(path, split.folder, split.name);
  return split;
}

void complete_listed_folder(host_path_split_t&) {}

}  // namespace detail
}  // namespace util
