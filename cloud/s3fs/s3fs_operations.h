// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// S3 objects behind the file-system interface: read, test, list and delete
// by path; writing, renaming, folders, metadata and links are refused.

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace io {
class CNetworkTrottlingCtx;
}

namespace fslib::amazons3restfs {

class amazons3restfs_operations_t : public fs_operations_t {
 public:
  // The throttling context goes to every client this back-end creates.
  explicit amazons3restfs_operations_t(std::shared_ptr<io::CNetworkTrottlingCtx> throttling);

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  // Lists the keys under the object as prefix and looks for the whole key.
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  // Every key under the object as prefix, all pages, with whole keys as names.
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  std::string MergePath(const std::string& folderPath, const std::string& name) override;

 private:
  std::shared_ptr<io::CNetworkTrottlingCtx> m_throttling;
};

}  // namespace fslib::amazons3restfs
