// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_helpers.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/security/files_access.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"

// What both builds share; the system's side of each operation is in
// fs_helpers_posix.cpp and fs_helpers_win.cpp.
namespace util {

// Builds parent checks, volume comparison and the ageing of numbered file copies on top of the
// per-system primitives such as fs_exists, fs_rename and fs_get_volume_id. Nothing is stored
// between calls. Ageing derives each name from the path, the extension and a number, then moves
// the copies one by one.
bool fs_parent_exists(const std::string& path) {
  security::CheckFilesAccess(path);
  std::string folder;
  std::string name;
  fs_split_path(path, folder, name);
  return !folder.empty() && fs_exists(folder);
}

bool fs_parent_exists(const std::wstring& path) {
  security::CheckFilesAccess(path);
  std::wstring folder;
  std::wstring name;
  fs_split_path(path, folder, name);
  return !folder.empty() && fs_exists(folder);
}

bool fs_is_same_volume(const std::string& first, const std::string& second) {
  const std::uint32_t a = fs_get_volume_id(first);
  return a == fs_get_volume_id(second);
}

bool fs_is_same_volume(const std::wstring& first, const std::wstring& second) {
  const std::uint32_t a = fs_get_volume_id(first);
  return a == fs_get_volume_id(second);
}

std::string fs_get_aged_name(const std::string& path, const std::string& extension, int age) {
  if (age == 0) return path;
  const std::string number = to_str(age);
  // The extension is put back as the caller spelled it, not as the path has it: "x.LOG" with
  // ".log" and age 2 gives "x.2.log".
  if (path.size() >= extension.size() && str_is_equal_no_case(path.substr(path.size() - extension.size()), extension)) {
    return path.substr(0, path.size() - extension.size()) + "." + number + extension;
  }
  const std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos) return path + "." + number;
  if (dot + 1 == path.size()) return path + number;
  return path + "." + number;
}

void fs_age_file(const std::string& path, const std::string& extension, int limit) {
  try {
    // Going from the oldest down keeps each target name free, since fs_rename would replace a copy
    // still standing there. With limit 3: copy 3 is removed, 2 becomes 3, 1 becomes 2 and the file
    // becomes 1. With limit 0 the file itself is removed.
    for (int age = limit; age >= 0; --age) {
      const std::string name = fs_get_aged_name(path, extension, age);
      if (age == limit) {
        if (fs_exists(name)) fs_remove(name);
      } else if (fs_exists(name)) {
        fs_rename(name, fs_get_aged_name(path, extension, age + 1));
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot age file. File path: [%1]. Extension: [%2]. Ages limit: [%3].", path, extension,
                            to_str(limit), e);
  }
}

}  // namespace util
