// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "fs/host/hostfs_meta_step.h"
#include "fs/host/hostfs_operations.h"
#include "io/posix_dir_iterator.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {

// lstat: a dangling link exists.
bool PathExistsForRename(const std::string& path) {
  if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
  struct stat64 info {};
  if (lstat64(path.c_str(), &info) == 0) return true;
  // errno is copied at once, since building the message below may change it.
  const int error = errno;
  // ENOTDIR means that a parent in the path is not a folder, so nothing can exist there. Any other
  // error, such as EACCES, leaves the answer unknown and must throw: false would let RenameFile
  // take the target as free.
  if (error == ENOENT || error == ENOTDIR) return false;
  // Thrown and caught on the spot so that the system error is wrapped in the message about the
  // failed check.
  try {
    throw posix::errno_exc_t("Failed to get file system object info: [" + path + "].", error);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Checking for the existence of the path [%1] failed.", path, e);
  }
}

// The record with only the chosen ones of owner, group and mode present.
util::file_info_t OwnerAndModePart(const util::file_info_t& info, bool owner, bool group, bool mode) {
  // Fields not chosen stay unset, which lets SetFileMetadata apply one part per step and have each
  // fail alone.
  util::file_info_t part;
  if (owner) part.meta.owner = info.meta.owner;
  if (group) part.meta.group = info.meta.group;
  if (mode) part.meta.mode = info.meta.mode;
  return part;
}

}  // namespace

std::uint32_t hostfs_operations_t::GetClusterSizeOf(const std::string&) { return kClusterSize; }

void hostfs_operations_t::CreateDir(const std::string& path) { util::fs_create_directory_path(path); }

void hostfs_operations_t::RenameFile(const std::string& from, const std::string& to) {
  // Must come before the checks: for equal paths the target check would find the source itself and
  // throw. Equal paths therefore succeed even when nothing exists there.
  if (from == to) return;
  if (!PathExistsForRename(from)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Source path is not exist.", from, to);
  }
  // POSIX rename replaces an existing target file without an error, so the rule that the target
  // must not exist rests on this check.
  if (PathExistsForRename(to)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Target path currently exist.", from, to);
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("Can't rename file from [%1] to [%2].", from, to, error);
  }
}

util::file_info_t hostfs_operations_t::GetFileMetadata(const std::string& path) {
  util::file_info_t info;
  try {
    info = util::get_file_info(path);
  } catch (const std::exception& e) {
    // Without the basic record there is nothing to return, so this failure goes to the caller; a
    // failed ACL read further down is only logged and the rest of the record is still returned.
    exc::rethrow_with_trace("Failed to get file info for file  [%1].", path, e);
  }
  info.meta.security = util::fs_get_file_security(path);
  const acl_hooks_t hooks = GetAclHooks();
  if (hooks.IsInstalled()) {
    try {
      info.meta.acl = hooks.get(path);
    } catch (const std::exception& e) {
      logging::channels::fs().warning_exc("Failed to get Acl for file [%1].", path, e);
    }
  }
  return info;
}

fslib::metadata_status_t hostfs_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  fslib::metadata_status_t status;
  // This first step is a gate: it changes nothing on disk and only checks the record and the path.
  // lstat looks at the link itself, so a dangling link counts as present.
  const bool present = ApplyMetaStep(status, path, [&] {
    if (!info.meta.IsValid()) throw exc::runtime_exc_t("FileMeta is not valid.");
    struct stat64 st {};
    if (lstat64(path.c_str(), &st) != 0) {
      const int error = errno;
      throw posix::errno_exc_t("lstat failed. Path: [%1]", path, error);
    }
  });
  // The status already carries the warning from the gate, so the caller gets one warning and not
  // one for each part.
  if (!present) return status;

  // Each part on its own: a restore that may not give the file its owner (any
  // restore not run as root) still gives it its mode, times and attributes.
  // The owner goes first, as a change of owner clears the set-id bits.
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, true, false, false).ApplyOwnerAndMode(path); });
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, false, true, false).ApplyOwnerAndMode(path); });
  // Mode comes after owner and group because a change of either can clear the set-id bits: 04755
  // set first could end up as 0755.
  ApplyMetaStep(status, path, [&] { OwnerAndModePart(info, false, false, true).ApplyOwnerAndMode(path); });
  ApplyMetaStep(status, path, [&] {
    // Without owner, group, mode and attributes the record applies its times alone.
    util::file_info_t times;
    times.meta.access_time = info.meta.access_time;
    times.meta.modification_time = info.meta.modification_time;
    times.ApplyMetaUnchecked(path);
  });
  // A record without attributes runs no step here, so it adds no warning.
  if (info.meta.xattrs.present) ApplyMetaStep(status, path, [&] { info.meta.xattrs.value.Apply(path); });

  if (!info.meta.security.empty()) {
    ApplyMetaStep(status, path, [&] {
      // The call reports failure by returning false; the throw turns that into a warning through
      // ApplyMetaStep.
      if (!util::fs_set_file_security(path, info.meta.security)) {
        throw exc::runtime_exc_t("Failed to set file security. File: [%1].", path);
      }
    });
  }
  // Either list is enough, as a folder may carry only a default ACL.
  const bool hasAcl = info.meta.acl.access.has_value() || info.meta.acl.defaults.has_value();
  if (hasAcl) {
    ApplyMetaStep(status, path, [&] {
      const acl_hooks_t hooks = GetAclHooks();
      // Checked inside the step, so a record with ACLs yields a warning where no ACL layer is
      // installed, instead of losing them silently.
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
  // For anything but a link the result is false and target keeps its old value; a path that is not
  // there has already thrown.
  if (!S_ISLNK(info.st_mode)) return false;
  target = posix::read_link_target(path);
  return true;
}

bool hostfs_operations_t::CreateSymLink(const std::string& linkPath, const std::string& target) {
  return util::fs_create_symbolic_link(linkPath, target);
}

std::vector<util::file_info_t> hostfs_operations_t::EnumerateDirectoryContent(const std::string& path) {
  logging::trace_t trace(logging::channels::fs(), util::str_format("Enumerating directory [%1]", path));
  std::vector<util::file_info_t> result;
  try {
    for (posix::CPosixDirIterator it(path); !it.IsEof();) {
      // Next also moves the iterator on. The loop header has no step of its own, so this call must
      // stay ahead of the continue.
      const std::string name = it.Next();
      if (name == "." || name == "..") continue;
      const std::string full = util::fs_path_join_with(path, name, '/');
      try {
        result.push_back(util::get_file_info(full));
      } catch (const std::exception& e) {
        // An item that cannot be examined, for instance one deleted since it was listed, is left
        // out, so the result may be shorter than the directory. A failure of the iteration itself
        // drops the whole result and throws.
        logging::channels::fs().warning_exc("Failed to get info for item [%1]", full, e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directory content [%1]", path, e);
  }
  trace.finish_ok();
  return result;
}

// POSIX paths need no long-path form, so the back-end is handed out unwrapped.
fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host) { return host; }

}  // namespace fslib::hostfs
