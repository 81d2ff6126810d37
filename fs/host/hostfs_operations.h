// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::hostfs {

// The file-system operations over the local POSIX file system: storage
// files are opened and restored files, folders, links and metadata are
// written through it. Paths are UTF-8 with "/" as delimiter and arrive
// already mapped. Keeps no handle and no cache; any number of threads may
// call one object.
class hostfs_operations_t : public fslib::fs_operations_t {
 public:
  // Retries of a read stream over a network or long-path path, and the
  // delay before each.
  static constexpr std::int32_t kReadRetryCount = 3;
  static constexpr std::int32_t kReadRetryDelayMs = 10000;
  static constexpr std::uint32_t kClusterSize = 65536;

  hostfs_operations_t() = default;

  std::shared_ptr<fslib::file_rstream_t> OpenFile4Read(const std::string& path) override;
  // Holds an exclusive advisory lock; fails when another holder has one.
  std::shared_ptr<fslib::file_rstream_t> OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  std::shared_ptr<fslib::file_rstream_t> OpenDisk4Read(const std::string& path) override;
  std::shared_ptr<fslib::file_wstream_t> OpenFile4Write(const std::string& path, std::uint64_t length) override;
  std::shared_ptr<fslib::file_wstream_t> CreateNewFile(const std::string& path, std::uint64_t size,
                                                       bool overwrite) override;
  bool IsAvailable() override { return true; }
  // The folder and every missing parent (mode 0755); an existing folder is fine.
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  // Without force only an empty folder: "Folder [%1] is not empty".
  void RemoveDir(const std::string& path, bool force) override;
  // Follows links: a dangling link does not exist.
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return true; }
  // The target must not exist.
  void RenameFile(const std::string& from, const std::string& to) override;
  std::shared_ptr<fslib::backup_media_t> GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  // Owner, group, mode, times, extended attributes, security buffer and
  // ACLs each on its own: one that fails is a warning in the status (and the
  // log) and the others are still applied. A record without valid times, or
  // a path that is not there, applies nothing.
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  std::uint32_t GetClusterSize() override { return kClusterSize; }
  // The allocation unit of the volume that holds the path: kClusterSize on
  // Linux; on Windows the volume's, or kClusterSize with a warning when it
  // cannot be queried.
  std::uint32_t GetClusterSizeOf(const std::string& path);
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& path) override;
  std::string MergePath(const std::string& folder, const std::string& name) override;
  std::shared_ptr<fslib::file_item_t> CreateNewFileItem(const std::string& path) override;
  std::shared_ptr<fslib::file_item_t> OpenFileItem4Read(const std::string& path) override;
  std::shared_ptr<fslib::file_item_t> OpenFileItem4Write(const std::string& path) override;

  // Reuse an existing file in CreateNewFile instead of recreating it.
  void SetUseExistingFiles(bool use);

 private:
  std::shared_ptr<fslib::file_rstream_t> OpenReadStream(const std::string& path, bool withoutWriteShare);

  bool m_useExistingFiles = false;
};

// The host back-end as this build hands it out, to the path factory and the
// file-level-restore view alike: in the Windows build behind the wrapper that
// gives every path the long-path form.
fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host);

}  // namespace fslib::hostfs
