// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/path_utils.h"

#include <limits.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/security/files_access.h"
#include "core/util/fs_helpers.h"

namespace {

// The names end in a slash so that a command can be appended directly; their order decides which
// match wins.
const std::array<std::string, 3>& CommandFolders() {
  static const std::array<std::string, 3> folders = {"/usr/bin/", "/bin/", "/usr/local/bin/"};
  return folders;
}

void RequirePath(const std::string& path) {
  if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
}

}  // namespace

// "/a/b" gives "/a" and "b" gives ".", but "/a" gives an empty string rather than "/", which
// makeDir relies on to end its recursion. A trailing slash counts: "/a/" gives "/a".
std::string PathUtils::getParent(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path that ends in a slash has an empty file name.
std::string PathUtils::getFileName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

util::file_info_t PathUtils::getFileInfo(const std::string& path) { return util::get_file_info(path); }

bool PathUtils::exists(const std::string& path) {
  try {
    RequirePath(path);
    security::CheckFilesAccess(path);
    // lstat64 looks at a link itself, so a dangling link exists.
    struct stat64 info {};
    if (lstat64(path.c_str(), &info) == 0) return true;
    const int error = errno;
    // Only ENOENT means "no". Other errors, such as a folder that may not be searched, throw, so
    // callers do not take an unreadable path for a missing one.
    if (error == ENOENT) return false;
    throw posix::errno_exc_t("Failed to get file system object info: [" + path + "].", error);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Checking for the existence of the path [%1] failed.", path, e);
  }
}

void PathUtils::rename(const std::string& from, const std::string& to) {
  // Comes first because the target test below would otherwise reject a path renamed to itself. The
  // strings alone are compared, so the path need not even exist.
  if (from == to) return;
  if (!exists(from)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Source path is not exist.", from, to);
  }
  // std::rename would silently replace an existing file, so the target is tested beforehand.
  if (exists(to)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Target path currently exist.", from, to);
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("Can't rename file from [%1] to [%2].", from, to, error);
  }
}

void PathUtils::makeDir(const std::string& path) { makeDir(path, false, kDefaultDirMode); }

void PathUtils::makeDir(const std::string& path, bool parents) { makeDir(path, parents, kDefaultDirMode); }

void PathUtils::makeDir(const std::string& path, bool parents, std::uint16_t mode) {
  try {
    RequirePath(path);
    // An existing path counts as success and keeps its mode. It also ends the climb through the
    // parents below.
    if (exists(path)) return;
    if (parents) {
      const std::string parent = getParent(path);
      // For "/a/b/c" this climbs to "/a/b" and "/a", whose parent is empty, and the folders are
      // then made from the top down. A relative "a/b" climbs to "a" and then ".", which already
      // exists. If a level fails, each call on the way out adds its own message.
      if (!parent.empty()) makeDir(parent, true, mode);
      makeDir(path, false, mode);
      return;
    }
    // mkdir gets the converted value, less the bits the process umask clears; the error message
    // below shows `mode` as it was passed.
    const auto bits = static_cast<std::uint16_t>(util::decimal_octal_to_mode(mode));
    if (mkdir(path.c_str(), bits) != 0) {
      const int error = errno;
      throw posix::errno_exc_t("Unable to create directory [%1].", path, error);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("PathUtils:makeDir(path = [%1], parents = [%2], mode = [%3]) failed.", path,
                          parents ? "true" : "false", util::to_str(mode), e);
  }
}

util::file_type_t PathUtils::getFileType(const std::string& path) {
  try {
    return util::get_file_info(path).type.value;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't get type of file [%1].", path, e);
  }
}

// The three tests compare one type value, so at most one holds for a path. A failed lookup throws
// instead of answering false.
bool PathUtils::isFile(const std::string& path) { return getFileType(path) == util::file_type_t::file; }
bool PathUtils::isDir(const std::string& path) { return getFileType(path) == util::file_type_t::directory; }
bool PathUtils::isSymLink(const std::string& path) { return getFileType(path) == util::file_type_t::symlink; }

std::string PathUtils::realPath(const std::string& path) {
  try {
    RequirePath(path);
    // Only a path that is itself a link is resolved. Others come back as given, even when relative
    // or when a folder above them is a link.
    if (getFileType(path) != util::file_type_t::symlink) return path;
    char resolved[PATH_MAX] = {};
    // Follows the whole chain of links, so a dangling link fails here. The buffer must hold
    // PATH_MAX bytes.
    if (realpath(path.c_str(), resolved) == nullptr) {
      const int error = errno;
      throw exc::runtime_exc_t("realpath failed: %1.", posix::errno_to_str(error));
    }
    return resolved;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to read real path for [%1].", path, e);
  }
}

std::string PathUtils::readLink(const std::string& path) {
  try {
    RequirePath(path);
    // As in realPath, a path that is not a link is returned unchanged, so callers need not test
    // the type first.
    if (getFileType(path) != util::file_type_t::symlink) return path;
    return posix::read_link_target(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to read link [%1].", path, e);
  }
}

// The PATH variable is not consulted: "ls" is tried as "/usr/bin/ls", "/bin/ls" and
// "/usr/local/bin/ls". Only existence is tested, not whether the file can be run.
std::string PathUtils::getCommandFullPath(const std::string& command) {
  for (const std::string& folder : CommandFolders()) {
    const std::string candidate = folder + command;
    try {
      if (util::fs_object_exists(candidate)) return candidate;
    } catch (const std::exception&) {
      // An unreadable folder is no answer; the next one may hold the command.
    }
  }
  throw exc::runtime_exc_t("Failed to find command [%1] full path.", command);
}
