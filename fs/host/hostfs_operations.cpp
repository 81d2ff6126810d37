// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/util/file_info.h"
#include "core/util/format.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "fs/host/hostfs_acl_hooks.h"
#include "fs/host/hostfs_backup_media.h"
#include "fs/host/hostfs_file_item.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/hostfs_file_wstream.h"
#include "fs/retryable_hostfs_rstream.h"
#include "io/posix_dir_iterator.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {

const logging::channel_t& fs_channel() { return logging::channels::fs(); }

// Network and long-path forms: "\\?\UNC", "\\?\" and "\\" all begin with "\\".
bool HasLongPathPrefix(const std::string& path) { return path.rfind("\\\\", 0) == 0; }

// lstat: a dangling link exists.
bool PathExistsForRename(const std::string& path) {
  if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
  struct stat64 info {};
  if (lstat64(path.c_str(), &info) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  try {
    throw posix::errno_exc_t("Failed to get file system object info: [" + path + "].", error);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Checking for the existence of the path [%1] failed.", path, e);
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == '|'; }

// One part of a file's metadata. A failure is logged and reported in the
// status with the line "Can't apply meta for file [%1]."; the caller goes on
// with the next part. False when the part failed.
template <class Step>
bool ApplyMetaStep(fslib::metadata_status_t& status, const std::string& path, Step&& step) {
  try {
    try {
      step();
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Can't apply meta for file [%1].", path, e);
    }
  } catch (const std::exception& e) {
    fs_channel().warning_exc("Failed to set metadata for file [%1].", path, e);
    status.AddWarning(e.what());
    return false;
  }
  return true;
}

// The record with only the chosen ones of owner, group and mode present.
util::file_info_t OwnerAndModePart(const util::file_info_t& info, bool owner, bool group, bool mode) {
  util::file_info_t part;
  if (owner) part.meta.owner = info.meta.owner;
  if (group) part.meta.group = info.meta.group;
  if (mode) part.meta.mode = info.meta.mode;
  return part;
}

}  // namespace

std::shared_ptr<fslib::file_rstream_t> hostfs_operations_t::OpenReadStream(const std::string& path,
                                                                           bool withoutWriteShare) {
  if (HasLongPathPrefix(path)) {
    return std::make_shared<retryable_hostfs_file_rstream_t>(
        path, kReadRetryCount, withoutWriteShare, kReadRetryDelayMs,
        [](const std::string& openPath, bool lock) -> fslib::file_rstream_ptr_t {
          return std::make_shared<hostfs_file_rstream_t>(openPath, lock);
        });
  }
  return std::make_shared<hostfs_file_rstream_t>(path, withoutWriteShare);
}

std::shared_ptr<fslib::file_rstream_t> hostfs_operations_t::OpenFile4Read(const std::string& path) {
  return OpenReadStream(path, false);
}

std::shared_ptr<fslib::file_rstream_t> hostfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenReadStream(path, true);
}

std::shared_ptr<fslib::file_rstream_t> hostfs_operations_t::OpenDisk4Read(const std::string& path) {
  throw exc::runtime_exc_t("HostFS doesn't support disk operations. Disk path: [%1].", path);
}

std::shared_ptr<fslib::file_wstream_t> hostfs_operations_t::OpenFile4Write(const std::string& path,
                                                                           std::uint64_t length) {
  return hostfs_file_wstream_t::OpenForUpdate(path, length);
}

std::shared_ptr<fslib::file_wstream_t> hostfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size,
                                                                          bool overwrite) {
  return hostfs_file_wstream_t::CreateNew(path, size, overwrite, m_useExistingFiles);
}

void hostfs_operations_t::CreateDir(const std::string& path) { util::fs_create_directory_path(path); }

void hostfs_operations_t::RemoveDirRecursive(const std::string& path) { util::fs_remove_dir_recursive(path); }

void hostfs_operations_t::RemoveDir(const std::string& path, bool force) {
  if (force || util::fs_is_dir_empty(path)) {
    util::fs_remove_dir_recursive(path);
    return;
  }
  throw exc::runtime_exc_t("Folder [%1] is not empty", path);
}

bool hostfs_operations_t::IsFileExist(const std::string& path) { return util::fs_exists(path); }

void hostfs_operations_t::DeleteFile(const std::string& path) { util::fs_remove(path); }

void hostfs_operations_t::RenameFile(const std::string& from, const std::string& to) {
  if (from == to) return;
  if (!PathExistsForRename(from)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Source path is not exist.", from, to);
  }
  if (PathExistsForRename(to)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Target path currently exist.", from, to);
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("Can't rename file from [%1] to [%2].", from, to, error);
  }
}

std::shared_ptr<fslib::backup_media_t> hostfs_operations_t::GetBackupMedia() {
  return std::make_shared<hostfs_backup_media_t>();
}

util::file_info_t hostfs_operations_t::GetFileMetadata(const std::string& path) {
  util::file_info_t info;
  try {
    info = util::get_file_info(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get file info for file  [%1].", path, e);
  }
  info.meta.security = util::fs_get_file_security(path);
  const acl_hooks_t hooks = GetAclHooks();
  if (hooks.IsInstalled()) {
    try {
      info.meta.acl = hooks.get(path);
    } catch (const std::exception& e) {
      fs_channel().warning_exc("Failed to get Acl for file [%1].", path, e);
    }
  }
  return info;
}

fslib::metadata_status_t hostfs_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  fslib::metadata_status_t status;
  const bool present = ApplyMetaStep(status, path, [&] {
    if (!info.meta.IsValid()) throw exc::runtime_exc_t("FileMeta is not valid.");
    struct stat64 st {};
    if (lstat64(path.c_str(), &st) != 0) {
      const int error = errno;
      throw posix::errno_exc_t("lstat failed. Path: [%1]", path, error);
    }
  });
  if (!present) return status;

  // Each part on its own: a restore that may not give the file its owner (any
  // restore not run as root) still gives it its mode, times and attributes.
  // The owner goes first, as a change of owner clears the set-id bits.
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, true, false, false).ApplyOwnerAndMode(path); });
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, false, true, false).ApplyOwnerAndMode(path); });
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, false, false, true).ApplyOwnerAndMode(path); });
  ApplyMetaStep(status, path, [&] {
    // Without owner, group, mode and attributes the record applies its times alone.
    util::file_info_t times;
    times.meta.access_time = info.meta.access_time;
    times.meta.modification_time = info.meta.modification_time;
    times.ApplyMetaUnchecked(path);
  });
  if (info.meta.xattrs.present) ApplyMetaStep(status, path, [&] { info.meta.xattrs.value.Apply(path); });

  if (!info.meta.security.empty()) {
    ApplyMetaStep(status, path, [&] {
      if (!util::fs_set_file_security(path, info.meta.security)) {
        throw exc::runtime_exc_t("Failed to set file security. File: [%1].", path);
      }
    });
  }
  const bool hasAcl = info.meta.acl.access.has_value() || info.meta.acl.defaults.has_value();
  if (hasAcl) {
    ApplyMetaStep(status, path, [&] {
      const acl_hooks_t hooks = GetAclHooks();
      if (!hooks.IsInstalled()) {
        throw exc::runtime_exc_t("ACLs cannot be applied: no ACL layer in this build. File: [%1].", path);
      }
      hooks.set(path, info.meta.acl);
    });
  }
  return status;
}

bool hostfs_operations_t::TryGetSymLinkInfo(const std::string& path, std::string& target) {
  struct stat64 info {};
  if (lstat64(path.c_str(), &info) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("stat64(%1) has failed.", path, error);
  }
  if (!S_ISLNK(info.st_mode)) return false;
  target = posix::read_link_target(path);
  return true;
}

bool hostfs_operations_t::CreateSymLink(const std::string& linkPath, const std::string& target) {
  return util::fs_create_symbolic_link(linkPath, target);
}

std::vector<util::file_info_t> hostfs_operations_t::EnumerateDirectoryContent(const std::string& path) {
  logging::trace_t trace(fs_channel(), util::str_format("Enumerating directory [%1]", path));
  std::vector<util::file_info_t> result;
  try {
    for (posix::CPosixDirIterator it(path); !it.IsEof();) {
      const std::string name = it.Next();
      if (name == "." || name == "..") continue;
      const std::string full = util::fs_path_join_with(path, name, '/');
      try {
        result.push_back(util::get_file_info(full));
      } catch (const std::exception& e) {
        fs_channel().warning_exc("Failed to get info for item [%1]", full, e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directory content [%1]", path, e);
  }
  trace.finish_ok();
  return result;
}

std::string hostfs_operations_t::MergePath(const std::string& folder, const std::string& name) {
  std::string::size_type folderEnd = folder.size();
  while (folderEnd > 0 && IsSeparator(folder[folderEnd - 1])) --folderEnd;
  std::string::size_type nameStart = 0;
  while (nameStart < name.size() && IsSeparator(name[nameStart])) ++nameStart;
  const std::string head = folder.substr(0, folderEnd);
  const std::string tail = name.substr(nameStart);
  if (head.empty()) return tail;
  return head + "/" + tail;
}

std::shared_ptr<fslib::file_item_t> hostfs_operations_t::CreateNewFileItem(const std::string& path) {
  return hostfs_file_item_t::CreateNew(path);
}

std::shared_ptr<fslib::file_item_t> hostfs_operations_t::OpenFileItem4Read(const std::string& path) {
  return hostfs_file_item_t::Open4Read(path);
}

std::shared_ptr<fslib::file_item_t> hostfs_operations_t::OpenFileItem4Write(const std::string& path) {
  return hostfs_file_item_t::Open4Write(path);
}

void hostfs_operations_t::SetUseExistingFiles(bool use) {
  fs_channel().info(util::str_format("HostFS: using existing files instead of creating new: %1.", use ? "1" : "0"));
  m_useExistingFiles = use;
}

}  // namespace fslib::hostfs
