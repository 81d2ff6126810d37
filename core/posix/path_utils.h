// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/file_info.h"

// Operations on narrow (UTF-8) paths; "/" is the only separator they know.
// Stateless; failures are exceptions, most with a line of their own.
class PathUtils {
 public:
  static constexpr std::uint16_t kDefaultDirMode = 755;  // decimal-coded octal

  // Before the last "/" ("." without one); after it (the whole path without one).
  static std::string getParent(const std::string& path);
  static std::string getFileName(const std::string& path);
  static util::file_info_t getFileInfo(const std::string& path);
  // Whether anything, a dangling link included, stands at the path (lstat),
  // after the files access check. "Path is not set." for an empty path;
  // errors other than ENOENT throw; every failure gains "Checking for the
  // existence of the path [%1] failed.".
  static bool exists(const std::string& path);
  // Refuses a missing source and an existing target; nothing for equal texts.
  static void rename(const std::string& from, const std::string& to);
  // Creates the folder (with its missing parents when asked); an existing
  // object of any kind is accepted. The mode is decimal-coded octal.
  static void makeDir(const std::string& path);
  static void makeDir(const std::string& path, bool parents);
  static void makeDir(const std::string& path, bool parents, std::uint16_t mode);
  // The type code of the object at the path (util::get_file_info, which
  // reads the extended attributes too).
  static util::file_type_t getFileType(const std::string& path);
  static bool isFile(const std::string& path);
  static bool isDir(const std::string& path);
  static bool isSymLink(const std::string& path);
  // The resolved path of a symbolic link; any other path unchanged.
  static std::string realPath(const std::string& path);
  // The target text of a symbolic link; any other path unchanged.
  static std::string readLink(const std::string& path);
  // The first of "/usr/bin/", "/bin/", "/usr/local/bin/" that holds the
  // command (PATH is not read). "Failed to find command [%1] full path.".
  static std::string getCommandFullPath(const std::string& command);
};
