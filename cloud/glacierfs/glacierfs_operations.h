// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Glacier behind the file-system interface. A path names one operation:
// upload (write a new archive), download (read a finished retrieval job's
// output) or delete (an archive id); everything else is refused.

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::amazon_glacier_restfs {

class amazon_glacier_restfs_operations_t : public fs_operations_t {
 public:
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  // length: the archive's expected size, which chooses the part size.
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  // True without asking the service: a path names an operation, not a file.
  bool IsFileExist(const std::string& path) override;
  // Deletes the archive named by the path's target id, whatever its kind.
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  // A new upload target under the folder's client and vault (a fresh GUID
  // as target id); the name is not used.
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
};

}  // namespace fslib::amazon_glacier_restfs
