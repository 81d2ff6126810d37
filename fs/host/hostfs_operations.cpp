// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_operations.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/file_info.h"
#include "core/util/format.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "fs/host/hostfs_backup_media.h"
#include "fs/host/hostfs_file_item.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/hostfs_file_wstream.h"
#include "fs/host/retryable_hostfs_rstream.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {

// Serves the parts of the host back-end that need no direct system call, handing the work to the
// stream, file item and util classes. Both read opens meet in OpenReadStream, where the form of
// the path decides between a plain and a retrying stream. The only state is the reuse flag:
// SetUseExistingFiles stores it and CreateNewFile passes it on, so it has to be set before the
// creations it should affect.
const logging::channel_t& fs_channel() { return logging::channels::fs(); }

// Network and long-path forms: "\\?\UNC", "\\?\" and "\\" all begin with "\\".
bool HasLongPathPrefix(const std::string& path) { return path.rfind("\\\\", 0) == 0; }

// '|' counts as a separator too, so MergePath trims any mix of the three at the joint.
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == '|'; }

}  // namespace

std::shared_ptr<fslib::file_rstream_t> hostfs_operations_t::OpenReadStream(const std::string& path,
                                                                           bool withoutWriteShare) {
  if (HasLongPathPrefix(path)) {
    // The retrying stream gets a factory for the plain stream, not an open one. Path and lock flag
    // reach the factory as arguments, so it captures nothing and does not depend on this call's
    // locals.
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
  // This stream starts with no known-zero part, so zero runs inside the file's length are written
  // out; only a run past the end extends the file without writing.
  return hostfs_file_wstream_t::OpenForUpdate(path, length);
}

std::shared_ptr<fslib::file_wstream_t> hostfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size,
                                                                          bool overwrite) {
  // The reuse flag matters only together with overwrite: without overwrite an existing target
  // throws before the flag is looked at.
  return hostfs_file_wstream_t::CreateNew(path, size, overwrite, m_useExistingFiles);
}

void hostfs_operations_t::RemoveDirRecursive(const std::string& path) { util::fs_remove_dir_recursive(path); }

void hostfs_operations_t::RemoveDir(const std::string& path, bool force) {
  // With force the emptiness check is not made at all, and the folder goes with its content.
  if (force || util::fs_is_dir_empty(path)) {
    util::fs_remove_dir_recursive(path);
    return;
  }
  throw exc::runtime_exc_t("Folder [%1] is not empty", path);
}

// A dangling link is absent here, yet CreateNewFile counts it as existing, so false does not
// promise that a creation without overwrite succeeds.
bool hostfs_operations_t::IsFileExist(const std::string& path) { return util::fs_exists(path); }

void hostfs_operations_t::DeleteFile(const std::string& path) { util::fs_remove(path); }

std::shared_ptr<fslib::backup_media_t> hostfs_operations_t::GetBackupMedia() {
  return std::make_shared<hostfs_backup_media_t>();
}

std::string hostfs_operations_t::MergePath(const std::string& folder, const std::string& name) {
  // Only the joint is cleaned: "/data//" and "/a//b" give "/data/a//b", with separators inside
  // either part left alone.
  std::string::size_type folderEnd = folder.size();
  while (folderEnd > 0 && IsSeparator(folder[folderEnd - 1])) --folderEnd;
  std::string::size_type nameStart = 0;
  while (nameStart < name.size() && IsSeparator(name[nameStart])) ++nameStart;
  const std::string head = folder.substr(0, folderEnd);
  const std::string tail = name.substr(nameStart);
  if (head.empty()) return tail;
  // The delimiter is added even for an empty name: "a" and "" give "a/".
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
