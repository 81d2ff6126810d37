// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Paths of this host taken apart and put together as the host's own rules
// have it: "/" separates in the Linux build; in the Windows build "\" does as
// often as "/", a drive letter may stand for the current folder of that
// drive ("Z:x.ksi"), and an extended-length path ("\\?\") takes no "/".
namespace util {

// A path split at the last separator that separates on this host.
struct host_path_split_t {
  // Before the separator, without it: "/" (or "\" in the Windows build) for
  // a name in the root, "Z:" for a drive-relative name, empty for a bare name.
  std::string folder;
  // After the separator: the whole path when there is none.
  std::string name;
  // The separator the path used before its name.
  char separator = '/';
  // "Z:x": the name lies in the current folder of drive Z.
  bool driveRelative = false;
  // The folder a listing reads for the name: "." for a bare name, and in the
  // Windows build "Z:." for a drive-relative name and "Z:\" for "Z:\x".
  std::string listedFolder;

  // Another name in the same folder, in the path's own form.
  std::string Join(const std::string& otherName) const;
};

host_path_split_t fs_split_host_path(const std::string& path);

// The last separator of this host in the path; npos when there is none.
std::string::size_type fs_find_last_host_separator(const std::string& path);
// A name in a folder of this host. The Windows build joins as fs_path_combine
// does; the Linux build with "/", adding none when the folder is empty, ends
// with "/" or the name begins with one.
std::string fs_host_path_combine(const std::string& folder, const std::string& name);

// The separator that ends the path of a folder made inside this one: "\" in
// the Windows build for an extended-length folder, where "/" would be part of
// a name; "/" otherwise.
char fs_host_folder_separator(const std::string& folder);

namespace detail {
// Each build's half: the split at the last separator, and the listed folder's
// completion of a drive letter.
host_path_split_t split_host_path_at_last_separator(const std::string& path);
void complete_listed_folder(host_path_split_t& split);
}  // namespace detail

}  // namespace util
