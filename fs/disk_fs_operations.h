// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "fs/fs_operations.h"

namespace fslib {

// What a back-end that reads whole disks as files says when it refuses.
struct disk_fs_refusals_t {
  const char* write;      // %1 the path
  const char* createDir;  // no argument
  const char* remove;     // %1 the path
  const char* rename;     // %1, %2 the paths
  const char* symLink;    // no argument
};

// The common body of the back-ends over disks: every path names a disk, so
// every path exists; reading opens the disk as a read stream, and every kind
// of writing, folders and links are refused. Backup media are an empty
// handle: a disk holds no storage files.
class disk_fs_operations_t : public fs_operations_t {
 public:
  explicit disk_fs_operations_t(const disk_fs_refusals_t& refusals) : m_refusals(refusals) {}

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override { return OpenDiskStream(path); }
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override { return OpenDiskStream(path); }
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override { return OpenDiskStream(diskPath); }
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  bool IsFileExist(const std::string&) override { return true; }
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override { return nullptr; }
  util::file_info_t GetFileMetadata(const std::string&) override { return util::file_info_t(); }
  metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string&) override { return {}; }
  bool TryGetSymLinkInfo(const std::string&, std::string&) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;

 protected:
  // The disk opened at once; what the opening throws passes unchanged.
  virtual file_rstream_ptr_t OpenDiskStream(const std::string& path) = 0;

 private:
  const disk_fs_refusals_t m_refusals;
};

}  // namespace fslib
