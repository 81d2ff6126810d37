// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_helpers.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/exc/rethrow.h"
#include "core/log/line_sink.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/posix/posix_file_security.h"
#include "core/security/files_access.h"
#include "core/util/fs_path_name.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

namespace sfs = std::filesystem;

// Carries out the file operations of the Linux build, partly through std::filesystem and partly
// through direct system calls where links, error numbers or atomic behaviour matter. Most
// functions run the access check on their paths, take a session object that does nothing here,
// convert the path to UTF-8 or a filesystem path and then act. Failures of direct calls mostly
// become exceptions built from the saved errno, while the two security-record functions log them
// and return an empty or false result. No state is kept between calls.
void Check(const std::string& path) { security::CheckFilesAccess(path); }
void Check(const std::wstring& path) { security::CheckFilesAccess(path); }

// Only ENOENT counts as missing. A dangling link gives false when links are followed (stat sees no
// target) and true when they are not (lstat sees the link).
bool ObjectExists(const std::string& path, bool followLinks) {
  struct stat64 info {};
  const int result = followLinks ? stat64(path.c_str(), &info) : lstat64(path.c_str(), &info);
  if (result == 0) return true;
  // Copied before the message is built, because the string work may change errno.
  const int error = errno;
  if (error == ENOENT) return false;
  throw posix::errno_exc_t("Failed to get file system object info: '" + path + "'", error);
}

std::uint32_t VolumeId(const std::string& path) {
  struct stat64 info {};
  if (stat64(path.c_str(), &info) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("Problem with getting statistics on file: '" + path + "'", error);
  }
  return static_cast<std::uint32_t>(info.st_dev);
}

// A name beside the destination that nothing else uses; the copy lands
// there first so that the old destination survives a failed copy.
sfs::path CopyStagingName(const sfs::path& to) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix = ".~copy-";
  for (int group = 0; group < 3; ++group) {
    if (group > 0) suffix += '-';
    // Each draw keeps four random bits, one hex digit; three groups of four give a suffix shaped
    // like ".~copy-3fa0-91bc-07de".
    for (int i = 0; i < 4; ++i) suffix += kDigits[random() & 0xF];
  }
  sfs::path staging = to;
  // Appends to the file name itself, where "/=" would add a path level. The staging file thus lies
  // in the destination's own folder, so the later rename need not cross file systems.
  staging += suffix;
  return staging;
}

}  // namespace

impersonation_session_ptr_t create_impersonation_session() { return std::make_shared<stub_impersonation_session_t>(); }

impersonation_session_ptr_t create_impersonation_session(const std::wstring& path) {
  Check(path);
  return create_impersonation_session();
}

impersonation_session_ptr_t create_impersonation_session(const std::string&) { return create_impersonation_session(); }

bool fs_exists(const std::string& path) {
  Check(path);
  const auto session = create_impersonation_session();
  // status() reports a missing object as a value and throws on errors that leave the answer open,
  // such as a folder that may not be searched. A path that runs through a regular file is false
  // here, but an exception in fs_object_exists, which accepts only ENOENT.
  return sfs::exists(sfs::status(fs_path_from_utf8(path)));
}

bool fs_exists(const std::wstring& path) {
  Check(path);
  const auto session = create_impersonation_session();
  return sfs::exists(sfs::status(fs_path_from_wstr(path)));
}

bool fs_object_exists(const std::string& path) {
  Check(path);
  return ObjectExists(path, true);
}

bool fs_object_exists(const std::wstring& path) {
  Check(path);
  return fs_object_exists(wstr_to_utf8(path));
}

bool fs_link_exists(const std::string& path) {
  Check(path);
  return ObjectExists(path, false);
}

bool fs_short_stat(const std::wstring& path, file_short_stat_t* stat) {
  Check(path);
  if (stat == nullptr) {
    throw exc::runtime_exc_t(
        "util::fs_short_stat(): Incorrect parameter <file_short_stat_t* _stat == nullptr> was given");
  }
  const auto session = create_impersonation_session();
  const std::string narrow = wstr_to_utf8(path);
  struct stat64 info {};
  if (lstat64(narrow.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return false;
    throw posix::errno_exc_t("Failed to perform [stat] operation on the file '%1'", narrow, error);
  }
  // The record is written only from here on, after lstat has succeeded, which leaves it untouched
  // for a missing path.
  stat->size = info.st_size;
  stat->is_regular = S_ISREG(info.st_mode);
  stat->is_directory = S_ISDIR(info.st_mode);
  stat->is_symlink = S_ISLNK(info.st_mode);
  // Goes together with the specific flags below: a FIFO ends with both is_other and is_fifo set.
  if (!stat->is_regular && !stat->is_directory && !stat->is_symlink) stat->is_other = true;
  stat->is_char_device = S_ISCHR(info.st_mode);
  stat->is_block_device = S_ISBLK(info.st_mode);
  stat->is_fifo = S_ISFIFO(info.st_mode);
  stat->is_socket = S_ISSOCK(info.st_mode);
  return true;
}

void fs_remove(const std::string& path) {
  Check(path);
  const auto session = create_impersonation_session();
  // remove() returns false for a missing path, which is ignored here; a folder that still has
  // entries makes it throw.
  sfs::remove(fs_path_from_utf8(path));
}

void fs_remove(const std::wstring& path) {
  Check(path);
  const auto session = create_impersonation_session();
  sfs::remove(fs_path_from_wstr(path));
}

void fs_remove_symlink(const std::string& path) {
  Check(path);
  if (!fs_link_exists(path)) {
    throw exc::runtime_exc_t("Failed to remove symlink: Symlink does not found by path '" + path + "'");
  }
  if (unlink(path.c_str()) != 0) throw exc::runtime_exc_t("Failed to remove symlink");
}

void fs_rename(const std::string& from, const std::string& to) {
  Check(to);
  Check(from);
  const auto session = create_impersonation_session();
  sfs::rename(fs_path_from_utf8(from), fs_path_from_utf8(to));
}

void fs_rename_write_through(const std::wstring& from, const std::wstring& to) { fs_rename(from, to); }

void fs_sync_folder(const std::wstring& folder) {
  Check(folder);
  const auto session = create_impersonation_session();
  const std::string path = wstr_to_utf8(folder);
  // fsync needs a descriptor, and a read-only one is enough for a folder. O_DIRECTORY makes the
  // open fail on anything else, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) {
    const int error = errno;
    throw posix::errno_exc_t("Failed to sync folder [%1].", path, error);
  }
  const int result = ::fsync(fd);
  // Saved before close(), which may set errno itself.
  const int error = errno;
  ::close(fd);
  if (result != 0) throw posix::errno_exc_t("Failed to sync folder [%1].", path, error);
}

// Where the file system cannot refuse the replacement itself, a hard link does, and the old name
// goes after it.
bool fs_rename_no_replace(const std::string& from, const std::string& to) {
  Check(to);
  Check(from);
  const auto session = create_impersonation_session();
  // The kernel tests for the destination and renames in one step, so nothing can appear at `to` in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int renameError = errno;
  if (renameError == EEXIST) return false;
  // EINVAL can mean that the file system does not support the flag, ENOSYS that the kernel lacks
  // the call; both lead to the hard-link way. Any other error is final.
  if (renameError != EINVAL && renameError != ENOSYS)
    throw posix::errno_exc_t("Failed to rename '%1' to '%2'", from, to, renameError);
  // link() also refuses an existing name in one step. Until the unlink below, the file is
  // reachable under both names. Folders cannot be hard-linked, so for them this way ends in the
  // exception.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int linkError = errno;
    if (linkError == EEXIST) return false;
    throw posix::errno_exc_t("Failed to rename '%1' to '%2'", from, to, linkError);
  }
  if (::unlink(from.c_str()) != 0) {
    // Kept before the undo below, whose own unlink may change errno; the caller has to learn why
    // the first one failed.
    const int error = errno;
    // Back to the one name it had.
    ::unlink(to.c_str());
    throw posix::errno_exc_t("Failed to rename '%1' to '%2'", from, to, error);
  }
  return true;
}

void fs_rename(const std::wstring& from, const std::wstring& to) {
  Check(to);
  Check(from);
  const auto session = create_impersonation_session();
  sfs::rename(fs_path_from_wstr(from), fs_path_from_wstr(to));
}

void fs_copy_file(const std::wstring& from, const std::wstring& to, bool overwrite) {
  Check(from);
  Check(to);
  const auto fromSession = create_impersonation_session();
  const auto toSession = create_impersonation_session();
  const sfs::path source = fs_path_from_wstr(from);
  const sfs::path target = fs_path_from_wstr(to);
  if (!sfs::exists(sfs::status(target))) {
    // With no options set, copy_file fails if a file has appeared at the target since the test
    // above, rather than overwriting it.
    sfs::copy_file(source, target, sfs::copy_options::none);
    return;
  }
  if (!overwrite) throw exc::runtime_exc_t("Destination file already exists");
  const sfs::path staging = CopyStagingName(target);
  try {
    sfs::copy_file(source, staging, sfs::copy_options::none);
    // Replaces the old file in one step: a reader opening the target finds either the old content
    // or the complete copy.
    sfs::rename(staging, target);
  } catch (...) {
    // The overload with an error code reports through it instead of throwing, so a failed
    // clean-up, or a staging file that was never created, does not hide the original exception
    // rethrown below.
    std::error_code ignored;
    sfs::remove(staging, ignored);
    throw;
  }
}

std::uint64_t fs_file_size(const std::string& path) {
  Check(path);
  const auto session = create_impersonation_session();
  return sfs::file_size(fs_path_from_utf8(path));
}

std::uint64_t fs_get_free_space(const std::string& path) {
  Check(path);
  const auto session = create_impersonation_session();
  // Asks about the folder part, so the file itself need not exist yet.
  return sfs::space(fs_path_from_utf8(fs_get_folder_with_sep(path))).available;
}

std::uint32_t fs_get_volume_id(const std::string& path) {
  Check(path);
  return VolumeId(path);
}

std::uint32_t fs_get_volume_id(const std::wstring& path) {
  Check(path);
  return VolumeId(wstr_to_utf8(path));
}

bool fs_create_symbolic_link(const std::string& link, const std::string& target) {
  Check(link);
  Check(target);
  // The target need not exist, but a name already present at `link` is an error. Failure always
  // throws, so true is the only value returned.
  if (symlink(target.c_str(), link.c_str()) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("Failed to create symbolic link.", error);
  }
  return true;
}

void fs_create_new_file(const std::wstring& path) {
  Check(path);
  posix::posix_file_t::CreateNew(path, 0);
}

std::shared_ptr<posix::posix_file_t> fs_open_always(const std::wstring& path) {
  return posix::posix_file_t::OpenAlways(wstr_to_utf8(path));
}

byte_vector_t fs_get_file_security(const std::string& path) {
  Check(path);
  const auto session = create_impersonation_session();
  try {
    byte_vector_t bytes;
    posix::posix_file_security::Get(path)->Serialize(bytes);
    return bytes;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Failed to get file security: %1", path, e);
    // A fresh vector, so bytes written before a failure do not reach the caller. Callers must
    // treat an empty result as "no record".
    return byte_vector_t();
  }
}

bool fs_set_file_security(const std::string& path, const byte_vector_t& blob) {
  Check(path);
  const auto session = create_impersonation_session();
  try {
    posix::posix_file_security::DeSerialize(blob)->Apply(path);
    return true;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Failed to set file security: %1", path, e);
    return false;
  }
}

std::wstring fs_get_temp_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) throw exc::runtime_exc_t("The environment variable HOME is not set.");
  const std::string folder = std::string(home) + "/tmp/";
  // Creates one level only, so the folder named by HOME must exist already; the process umask may
  // narrow the mode. An existing "tmp" is accepted. With HOME "/home/u" the result is
  // "/home/u/tmp/", ready for a file name to be appended.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    throw posix::errno_exc_t("Failed to create directory '" + folder + "'", error);
  }
  return utf8_to_wstr(folder);
}

std::wstring fs_get_volume_path_by_path(const std::wstring&) {
  throw exc::runtime_exc_t("wstr fs_get_volume_path_by_path( const wstr& path ): Not implemented in Linux");
}

}  // namespace util
