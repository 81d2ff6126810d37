// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/host_path.h"

#include "core/util/path_text.h"

namespace util {

char fs_host_folder_separator(const std::string&) { return '/'; }

namespace detail {

host_path_split_t split_host_path_at_last_separator(const std::string& path) {
  host_path_split_t split;
  fs_split_path(path, split.folder, split.name);
  return split;
}

void complete_listed_folder(host_path_split_t&) {}

}  // namespace detail
}  // namespace util
